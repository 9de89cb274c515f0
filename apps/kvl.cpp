// The door: `kvl KVL.CFG` from the BBS's batch file, or `kvl LOCAL`.
#include <string>

#include "game/call.h"
#include "platform/posix/posix_platform.h"

int main(int argc, char** argv) {
  std::string argument;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument += ' ';
    argument += argv[i];
  }
  auto platform = kvl::MakePosixPlatform();
  kvl::RunDoor(*platform, argument);
  return 0;
}
