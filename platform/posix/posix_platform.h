// The platform for real runs on Linux: local clock, the sysop's terminal
// through ncursesw, the caller's line on a tty, a socket or standard input and
// output, files with DOS paths.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kvl {

struct PosixOptions {
  // Show the screen and read keys when stdin and stdout are a terminal, from
  // the first Present, ReadKey or Wait on; never when that terminal is the
  // caller's line.
  bool console = true;
  // Where a DOS drive letter's root lies: "/" but for tests.
  std::string dosRoot = "/";
  // For tests: each write to a socket or pipe line takes at most this many bytes (0: no cap).
  std::size_t writeCap = 0;
  // How long a telnet peer may take none of the answers owed it (a minute but for tests).
  double stallSeconds = 60;
};

// Beyond the door's interface, for the tests of this platform: the control
// register of the caller's line, as the BBS finds it after the door.
class PosixPlatform : public Platform {
 public:
  virtual int ModemControl() = 0;
  virtual void SetModemControl(int value) = 0;
};

std::unique_ptr<PosixPlatform> MakePosixPlatform();
std::unique_ptr<PosixPlatform> MakePosixPlatform(const PosixOptions& options);

}  // namespace kvl
