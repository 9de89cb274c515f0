// The door: `kvl KVL.CFG` from the BBS's batch file, or `kvl LOCAL`.
#include <string>

#include "door/startup.h"
#include "game/call.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/serial.h"

namespace {

// In a folder set up for a caller on standard input and output, that terminal is
// the caller's from the first byte: not even a failure report may draw on it.
bool CallerOwnsTheTerminal(const std::string& argument) {
  if (kvl::IsLocalArgument(argument)) return false;
  for (char n = '1'; n <= '8'; ++n)
    if (kvl::PortIsStdio(std::string("COM") + n)) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string argument;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) argument += ' ';
    argument += argv[i];
  }
  kvl::PosixOptions options;
  options.console = !CallerOwnsTheTerminal(argument);
  auto platform = kvl::MakePosixPlatform(options);
  kvl::RunDoor(*platform, argument);
  return 0;
}
