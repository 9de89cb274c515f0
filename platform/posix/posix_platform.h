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
};

std::unique_ptr<Platform> MakePosixPlatform();
std::unique_ptr<Platform> MakePosixPlatform(const PosixOptions& options);

}  // namespace kvl
