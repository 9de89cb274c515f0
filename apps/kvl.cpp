// The door: `kvl KVL.CFG` from the BBS's batch file, or `kvl LOCAL`.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "game/call.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/serial.h"

namespace {

std::string UpperTrimmed(const std::string& s) {
  std::string t = s.substr(std::min(s.size(), s.find_first_not_of(' ')));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return t;
}

// In a folder set up for a caller on standard input and output, that terminal is
// the caller's from the first byte: not even a failure report may draw on it.
bool CallerOwnsTheTerminal(const std::string& argument) {
  if (UpperTrimmed(argument) == "LOCAL") return false;
  for (char n = '1'; n <= '8'; ++n)
    if (kvl::PortIsStdio(std::string("COM") + n)) return true;
  return false;
}

std::optional<kvl::CallerMode> CallerModeNamed(const std::string& name) {
  if (name == "cp437") return kvl::CallerMode::kCp437;
  if (name == "utf8") return kvl::CallerMode::kUtf8;
  if (name == "auto") return kvl::CallerMode::kAuto;
  return std::nullopt;
}

// Takes `--caller=MODE`, `--caller MODE`, `-c MODE` or `-cMODE` out of the
// arguments; one with an unknown mode stays in them.
std::optional<kvl::CallerMode> TakeCallerOption(std::vector<std::string>& args) {
  std::optional<kvl::CallerMode> mode;
  for (std::size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    std::string value;
    std::size_t used = 1;
    if (a.rfind("--caller=", 0) == 0) {
      value = a.substr(9);
    } else if (a.size() > 2 && a.rfind("-c", 0) == 0) {
      value = a.substr(2);
    } else if ((a == "--caller" || a == "-c") && i + 1 < args.size()) {
      value = args[i + 1];
      used = 2;
    } else {
      ++i;
      continue;
    }
    auto named = CallerModeNamed(value);
    if (!named) {
      i += used;
      continue;
    }
    mode = named;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(i + used));
  }
  return mode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  kvl::DoorOptions doorOptions;
  doorOptions.callerMode = TakeCallerOption(args);
  std::string argument;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) argument += ' ';
    argument += args[i];
  }
  kvl::PosixOptions options;
  options.console = !CallerOwnsTheTerminal(argument);
  auto platform = kvl::MakePosixPlatform(options);
  kvl::RunDoor(*platform, argument, doorOptions);
  return 0;
}
