#include "platform/posix/terminal_check.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>

namespace kvl {

bool ConsoleTerminalUsable(std::string& why) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    why = "standard input and output are not a terminal";
    return false;
  }
  int err = 0;
  // Kept apart from the console's own set-up: it only asks terminfo.
  TERMINAL* saved = cur_term;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
    const char* term = std::getenv("TERM");
    why = std::string("the terminal type '") + (term != nullptr ? term : "") + "' is unknown";
    return false;
  }
  del_curterm(cur_term);
  cur_term = saved;
  return true;
}

}  // namespace kvl
