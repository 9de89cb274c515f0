// KVL.SCO as another node, an editor or a crash might leave it: read, written
// back and read again; then a call that loads, settles and saves on it.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

namespace {

using Row = std::tuple<std::string, double, std::string>;

// The records as the door writes them: a text read without quotes may hold a
// double quote, which the writer turns into the apostrophe that can be stored.
std::vector<Row> Rows(const ScoreTable& t) {
  std::vector<Row> rows;
  for (const PlayerRecord& r : t.records)
    rows.emplace_back(StoredName(r.PlayerName), r.Score, StoredName(r.LastPlayed));
  return rows;
}

void CheckRoundTrip(const ScoreTable& t) {
  std::string written = ScoreFileText(t);
  ScoreTable back;
  fuzz::Expect(ReadScoreText(written, back) == 0, "a written file reads back");
  fuzz::Expect(
      back.LastMonthName == StoredName(t.LastMonthName) && back.LastMonthScore == t.LastMonthScore,
      "the header reads back as it was");
  fuzz::Expect(Rows(back) == Rows(t), "the records read back as they were");
  fuzz::Expect(ScoreFileText(back) == written, "writing again gives the same bytes");
}

constexpr double kEndBalance = 12345;
const char* kCaller = "Jane Caller";

// The file after the save: the other records as they were (or none after a new
// month), the caller's once with the game's balance.
void CheckSaved(const ScoreTable& before, const ScoreTable& after) {
  bool current = !before.records.empty() && MonthOf(before.records[0].LastPlayed) == "04";
  std::vector<Row> others = current ? Rows(before) : std::vector<Row>{};
  auto last = std::find_if(others.rbegin(), others.rend(),
                           [](const Row& r) { return std::get<0>(r) == kCaller; });
  if (last != others.rend()) others.erase(std::next(last).base());
  std::vector<Row> now = Rows(after);
  Row mine{kCaller, kEndBalance, "04-02-1992"};
  auto it = std::find(now.begin(), now.end(), mine);
  fuzz::Expect(it != now.end(), "the caller's record holds the game's balance");
  now.erase(it);
  std::sort(others.begin(), others.end());
  std::sort(now.begin(), now.end());
  fuzz::Expect(now == others, "the save keeps every other record as it was");
  if (current) {
    fuzz::Expect(after.LastMonthName == StoredName(before.LastMonthName),
                 "the header stays in its month");
  } else if (!before.records.empty()) {
    fuzz::Expect(after.LastMonthName == StoredName(before.records[0].PlayerName) &&
                     after.LastMonthScore == before.records[0].Score,
                 "a new month's header is the old month's best");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::Bytes(data, size);
  ScoreTable table;
  int code = ReadScoreText(text, table);
  fuzz::Expect(code == 0 || code == fail::kInputPastEnd || code == 13, "a known failure code");
  if (code == 0) CheckRoundTrip(table);

  test::SimPlatform sim;
  fuzz::InstallFolder(sim);
  sim.files["KVL.SCO"] = text;
  fuzz::AnswerPrompts(sim, {}, 4, true);  // the greeting's pause
  sim.waitLimit = 200'000;
  bool saved = false;
  CallOutcome outcome = CallOutcome::kEnded;
  try {
    outcome = test::RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          Game g(d);
          LoadScores(g);
          SettleAccount(g);
          g.state.AccountBalance = kEndBalance;
          SaveScores(g);
          saved = true;
        },
        test::Ending::kMayExit);
  } catch (const std::exception& e) {
    fuzz::Fault(std::string("the call did not end through its exits: ") + e.what());
  }
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO", "DPERR.LOG"}, !saved);
  if (code != 0) {
    fuzz::Expect(outcome == CallOutcome::kFailed && !saved, "a broken file ends the call");
    fuzz::Expect(sim.files["KVL.SCO"] == text, "a broken file is left as it was");
    return 0;
  }
  fuzz::Expect(saved && outcome == CallOutcome::kFinished,
               "a readable file is played on and saved");
  ScoreTable after;
  fuzz::Expect(ReadScoreText(sim.files["KVL.SCO"], after) == 0, "the saved file reads back");
  CheckSaved(table, after);
  return 0;
}
