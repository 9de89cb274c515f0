// The caller codec's UTF-8 translation of one screen's bytes (a file), repeated:
// prints the nanoseconds one translation takes, the best of several runs.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/caller_codec.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: codec_bench FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kvl::CallerCodec codec;
  codec.SetMode(kvl::CallerMode::kUtf8);
  constexpr int kRepeats = 200, kRuns = 5;
  double best = 1e18;
  std::size_t sink = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) {
      std::string out;
      codec.Encode(bytes, out);
      sink += out.size();
    }
    std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / kRepeats);
  }
  std::printf("%.0f %zu\n", best, sink);
  return 0;
}
