// KVLSETUP: asks the sysop about the BBS and writes KVL.CFG and the batch file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/posix/posix_platform.h"
#include "setup/dialog.h"

int main() {
  // Without a terminal no key could ever come: the dialog would wait for ever.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("KVLSETUP runs on the console: start it in a terminal.\n", stderr);
    return 0;
  }
  kvl::setup::SetupWritten written;
  int status = 0;
  {
    std::unique_ptr<kvl::Platform> platform = kvl::MakePosixPlatform();
    status = kvl::setup::RunSetup(*platform, &written);
  }  // the console is given back before the note is printed under it
  char folder[PATH_MAX];
  const std::string note =
      kvl::setup::LinuxClosingNote(written, getcwd(folder, sizeof folder) ? folder : ".");
  std::fputs(note.c_str(), stdout);
  return status;
}
