// KVLSETUP: asks the sysop about the BBS and writes KVL.CFG and the batch file.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/posix/posix_platform.h"
#include "setup/dialog.h"

int main() {
  // Without a terminal no key could ever come: the dialog would wait for ever.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("KVLSETUP runs on the console: start it in a terminal.\n", stderr);
    return 0;
  }
  std::unique_ptr<kvl::Platform> platform = kvl::MakePosixPlatform();
  return kvl::setup::RunSetup(*platform);
}
