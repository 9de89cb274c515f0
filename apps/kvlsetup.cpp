// KVLSETUP: asks the sysop about the BBS and writes KVL.CFG and the batch file.
#include <memory>

#include "platform/posix/posix_platform.h"
#include "setup/dialog.h"

int main() {
  std::unique_ptr<kvl::Platform> platform = kvl::MakePosixPlatform();
  return kvl::setup::RunSetup(*platform);
}
