// What each program prints for --version and --help; KVL_VERSION comes from the build.
#pragma once

#include <cstdio>
#include <string_view>

inline void PrintVersion(const char* program) {
  std::printf("%s (Korvalo) %s\n", program, KVL_VERSION);
}

// Whether `arg` asks for the help or the version, which is then printed: the program
// ends there with status 0.
inline bool HelpOrVersion(std::string_view arg, const char* help, const char* program) {
  if (arg == "--help" || arg == "-h") {
    std::fputs(help, stdout);
    return true;
  }
  if (arg != "--version") return false;
  PrintVersion(program);
  return true;
}
