#include "door/options.h"

#include "door/text.h"

namespace kvl {

namespace {

bool ParseMode(const std::string& text, CallerMode& mode) {
  const std::string t = UpperCase(text);
  if (t == "CP437")
    mode = CallerMode::kCp437;
  else if (t == "UTF8" || t == "UTF-8")
    mode = CallerMode::kUtf8;
  else if (t == "AUTO")
    mode = CallerMode::kAuto;
  else
    return false;
  return true;
}

// A node number goes into file names: digits only, so it can name no other folder.
bool IsNodeNumber(const std::string& t) {
  if (t.empty() || t.size() > 5) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> words;
  bool sawOption = false, optionsEnded = false;
  auto usage = [&](std::string error) {
    cl.action = CommandLine::Action::kUsage;
    cl.error = std::move(error);
    return cl;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      words.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--websocket") {
      cl.options.webSocket = true;
      sawOption = true;
      continue;
    }
    if (a == "--help" || a == "-h" || a == "--version") {
      cl.action = a == "--version" ? CommandLine::Action::kVersion : CommandLine::Action::kHelp;
      return cl;
    }
    // The option's name and its value: -d PATH, -dPATH, --drop-file PATH, --drop-file=PATH.
    std::string name = a, value;
    bool inlineValue = false;
    if (a.rfind("--", 0) == 0) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        inlineValue = true;
      }
    } else if (a.size() > 2) {
      name = a.substr(0, 2);
      value = a.substr(2);
      inlineValue = true;
    }
    char key = 0;
    if (name == "-d" || name == "--drop-file")
      key = 'd';
    else if (name == "-n" || name == "--node")
      key = 'n';
    else if (name == "-c" || name == "--caller")
      key = 'c';
    else
      return usage("unknown option " + a);
    if (!inlineValue) {
      if (i + 1 >= args.size()) return usage(name + " needs a value");
      value = args[++i];
    }
    sawOption = true;
    switch (key) {
      case 'd':
        if (value.empty()) return usage(name + " needs a path");
        cl.options.dropFile = value;
        break;
      case 'n':
        if (!IsNodeNumber(value)) return usage(name + " needs a node number, not '" + value + "'");
        cl.options.node = value;
        break;
      default: {
        CallerMode mode{};
        if (!ParseMode(value, mode))
          return usage(name + " needs cp437, utf8 or auto, not '" + value + "'");
        cl.options.callerMode = mode;
      }
    }
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) cl.argument += ' ';
    cl.argument += words[i];
  }
  // Options with nothing to apply them to: the configuration file was left out.
  if (sawOption && words.empty()) return usage("no configuration file (or LOCAL) given");
  return cl;
}

std::string UsageLine(const std::string& error) {
  std::string line = error.empty() ? "" : "kvl: " + error + "; ";
  return line +
         "usage: kvl KVL.CFG [-d PATH] [-n N] [--caller=cp437|utf8|auto] [--websocket] | "
         "kvl LOCAL | kvl --help";
}

std::string HelpText() {
  return "Usage: kvl KVL.CFG [options]    a call that the BBS hands over\n"
         "       kvl LOCAL                a game on this terminal alone\n"
         "\n"
         "Options (after or before KVL.CFG):\n"
         "  -d, --drop-file PATH   the drop file (DOOR.SYS, DOOR32.SYS, CALLINFO.BBS);\n"
         "                         takes the place of line 5 of KVL.CFG\n"
         "  -n, --node N           the node number: each {node} in lines 5, 7 and 8\n"
         "                         of KVL.CFG becomes N, so one KVL.CFG serves every node\n"
         "  -c, --caller MODE      the caller's terminal: cp437 (ANSI-BBS), utf8, or auto\n"
         "                         (asked of the terminal); default: auto on a socket or\n"
         "                         standard input and output, cp437 on a serial line\n"
         "      --websocket        the DOOR32.SYS socket carries WebSocket frames with\n"
         "                         telnet inside (a call kvlhost's web port answered)\n"
         "  -h, --help             this text\n"
         "      --version          the version\n"
         "\n"
         "The door runs in its folder (the working directory), which holds KVL.TXT,\n"
         "KVL.SCO and DPERR.LOG. A wrong command line ends with status 2; see kvl(6).\n";
}

std::string WithNode(const std::string& line, const std::string& node) {
  if (node.empty()) return line;
  static const std::string kMark = "{NODE}";
  std::string out;
  const std::string upper = UpperCase(line);
  std::size_t from = 0;
  for (std::size_t at; (at = upper.find(kMark, from)) != std::string::npos;
       from = at + kMark.size())
    out += line.substr(from, at - from) + node;
  return out + line.substr(from);
}

}  // namespace kvl
