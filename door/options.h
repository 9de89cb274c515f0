// The door's command line: the configuration file (or LOCAL) and the options after it.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"

namespace kvl {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsage };
  Action action = Action::kRun;
  // The words that are not options, joined by blanks as a DOS command tail is:
  // LOCAL (in any letter case) or the configuration file's path.
  std::string argument;
  DoorOptions options;
  std::string error;  // what was wrong, for kUsage
};

// `args` without the program's name. Pure: nothing is opened or printed.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// One line: the error (when there is one) and the forms of the command.
std::string UsageLine(const std::string& error);
// What `kvl --help` prints.
std::string HelpText();

// `line` with every {node} (in any letter case: kvlsetup upper-cases its paths)
// replaced by `node`; unchanged when `node` is empty.
std::string WithNode(const std::string& line, const std::string& node);

}  // namespace kvl
