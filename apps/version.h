// What each program prints for --version; KVL_VERSION comes from the build.
#pragma once

#include <cstdio>

inline void PrintVersion(const char* program) {
  std::printf("%s (Korvalo) %s\n", program, KVL_VERSION);
}
