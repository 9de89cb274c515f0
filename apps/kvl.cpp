// The door: `kvl KVL.CFG [options]` from the BBS, or `kvl LOCAL`.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/version.h"
#include "door/options.h"
#include "door/startup.h"
#include "game/call.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/serial.h"
#include "platform/posix/terminal_check.h"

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
  const kvl::CommandLine cl =
      kvl::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.action == kvl::CommandLine::Action::kHelp) {
    std::fputs(kvl::HelpText().c_str(), stdout);
    return 0;
  }
  if (cl.action == kvl::CommandLine::Action::kVersion) {
    PrintVersion("kvl");
    return 0;
  }
  if (cl.action == kvl::CommandLine::Action::kUsage) {
    std::fprintf(stderr, "%s\n", kvl::UsageLine(cl.error).c_str());
    return 2;
  }
  // A local game is all console: without one it would wait unseen for its time-out.
  std::string why;
  if (kvl::IsLocalArgument(cl.argument) && !kvl::ConsoleTerminalUsable(why)) {
    std::fprintf(stderr, "kvl: LOCAL plays on the console, and there is none: %s\n", why.c_str());
    return 1;
  }
  kvl::PosixOptions options;
  options.console = !CallerOwnsTheTerminal(cl.argument);
  auto platform = kvl::MakePosixPlatform(options);
  kvl::RunDoor(*platform, cl.argument, cl.options);
  return 0;
}
