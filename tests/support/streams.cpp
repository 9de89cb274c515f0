#include "tests/support/streams.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace kvl::test {

namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(KVL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const std::vector<StreamCall>& StreamCalls() {
  static const std::vector<StreamCall> calls = {
      {"ansi_full_call", "GR", "45", "24"},
      {"plain_call_to_the_time_limit", "NG", "4", "24"},
  };
  return calls;
}

std::string StreamPath(const StreamCall& call) {
  return std::string(KVL_SOURCE_DIR) + "/tests/scenario/streams/" + call.name + ".bin";
}

std::string RecordedStream(const StreamCall& call) {
  std::ifstream in(StreamPath(call), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void ScriptWholeCall(SimPlatform& sim, const StreamCall& call) {
  sim.SetClock(10, 7, 21);
  RemoteCaller c;
  c.graphics = call.graphics;
  c.minutes = call.minutes;
  c.screenLength = call.screenLength;
  c.colorBulletin = "BULL/KVLC.BBS";
  c.plainBulletin = "BULL/KVLP.BBS";
  InstallRemote(sim, c);
  std::string scores = "\"\",0\r\n";
  for (int i = 1; i <= 150; ++i)
    scores += "\"Player " + std::to_string(i) + "\"," + std::to_string(40000 - 250 * i) +
              ",\"04-0" + std::to_string(1 + i % 2) + "-1992\"\r\n";
  sim.files["KVL.SCO"] = scores;
  sim.files["KVL.TXT"] = ReadSource("data/KVL.TXT");

  auto menus = std::make_shared<int>(0);
  auto pauses = std::make_shared<int>(0);
  auto chatted = std::make_shared<bool>(false);
  bool timed = call.minutes != "45";
  sim.whenIdle = [&sim, menus, pauses, chatted, timed] {
    const std::string local = LocalRows(sim, 1, 23);
    ++*pauses;
    if (timed) sim.Advance(15);  // the clock runs on between the caller's answers
    // Once the sysop's chat in the first round; a typing slip taken back; a hit now and then.
    if (!*chatted && Has(local, "Round:")) {
      *chatted = true;
      sim.Press(Key::Scan(scan::kF7));
      sim.CallerTypes("hello sysop, can you hear me\b\b\b\bus?\r");
      sim.Type("Yes I can, antidisestablishmentarianism is long  ");
      sim.Type("and these words wrap at the end of the row for both");
      sim.Press(Key::Scan(scan::kF8));
    }
    std::string answer = "\r";
    if (Has(local, "Do you wish to see the scores")) {
      answer = "Y\r";
    } else if (Has(local, "Enter your selection")) {
      ++*menus;
      if (timed)
        answer = *menus == 1 ? "3\r" : "1\r";
      else
        answer = *menus == 1 ? "2\r" : *menus == 2 ? "3\r" : "1\r";
    } else if (Has(local, "You drew an Ace!")) {
      answer = "H\r";
    } else if (Has(local, "]it, [")) {
      answer = *pauses % 3 == 0 ? "hx\bH\r" : "S\r";
    }
    sim.CallerTypes(answer);
  };
}

}  // namespace kvl::test
