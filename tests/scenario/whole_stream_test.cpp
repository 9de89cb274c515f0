// The caller's byte stream of whole scripted calls against streams recorded from an
// earlier build, so that a change in how output reaches the line can change nothing
// the caller receives. KVL_RECORD_STREAMS=1 writes the recordings instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "tests/support/streams.h"

namespace kvl::test {

namespace {

bool Has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// On a platform that always has something to look at, and on one that is quiet between
// its keys, as a real line is between its looks: the output operations skip their checks
// there, and the caller gets the same bytes.
TEST(WholeStreamTest, CallerReceivesTheRecordedStream) {
  const bool record = std::getenv("KVL_RECORD_STREAMS") != nullptr;
  for (bool quiet : {false, true}) {
    for (const StreamCall& call : StreamCalls()) {
      if (record && quiet) break;
      SimPlatform sim;
      sim.quiet = quiet;
      ScriptWholeCall(sim, call);
      EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded) << call.name << quiet;
      // The call went everywhere it is meant to go.
      const std::string& got = sim.received;
      if (quiet) {
        EXPECT_GT(sim.quietAnswers, 100) << call.name;
      }
      EXPECT_TRUE(Has(got, "Sysop CHAT active")) << call.name;
      EXPECT_TRUE(Has(got, "More: (")) << call.name;
      EXPECT_TRUE(Has(
          got, call.minutes == "45" ? "Closing Door and Returning to " : "TIME LIMIT EXCEEDED!\r"))
          << call.name;
      if (record) {
        std::ofstream(StreamPath(call), std::ios::binary) << got;
        continue;
      }
      std::string want = RecordedStream(call);
      ASSERT_FALSE(want.empty()) << call.name;
      EXPECT_EQ(got.size(), want.size()) << call.name;
      EXPECT_TRUE(got == want)
          << call.name << ": first difference at byte "
          << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin()
          << (quiet ? " (quiet)" : "");
    }
  }
}

// A line that takes writes in part, a few bytes at a time, and now and then nothing.
class GrudgingLine : public SimPlatform {
 public:
  std::size_t LineWrite(std::string_view bytes) override {
    ++calls_;
    if (calls_ % 3 == 0) return 0;
    return SimPlatform::LineWrite(
        bytes.substr(0, std::min<std::size_t>(bytes.size(), calls_ % 7 + 1)));
  }

  void LineAwaitRoom(double) override {}  // room again at once: the clock stands still

 private:
  int calls_ = 0;
};

TEST(WholeStreamTest, ALineThatTakesWritesInPartLosesAndReordersNothing) {
  for (const StreamCall& call : StreamCalls()) {
    GrudgingLine sim;
    ScriptWholeCall(sim, call);
    EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded) << call.name;
    EXPECT_TRUE(sim.received == RecordedStream(call)) << call.name;
    EXPECT_GT(sim.writes, 1000) << call.name;
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u) << call.name;
  }
}

}  // namespace
}  // namespace kvl::test
