// Keys a sysop types into the set-up program: the answer reader alone, then a
// whole run in which a patient sysop answers "y" and "1" until it is done.
#include <string>

#include "door/config.h"
#include "setup/answer.h"
#include "setup/console.h"
#include "setup/dialog.h"
#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

namespace {

void CheckParse(const std::string& line) {
  std::optional<std::string> a = setup::ParseAnswer(line);
  if (!a) return;
  fuzz::Expect(a->size() <= line.size(), "an answer is never longer than its line");
  if (line.find_first_of("\",") == std::string::npos) {
    std::size_t first = line.find_first_not_of(' ');
    std::string trimmed = first == std::string::npos
                              ? ""
                              : line.substr(first, line.find_last_not_of(' ') - first + 1);
    fuzz::Expect(*a == trimmed, "a plain answer is the line without its blanks around");
  }
}

// Ctrl-C, Esc or Ctrl-\: the keys that leave the program.
bool HasQuitKey(const std::string& keys) {
  return keys.find_first_of(std::string("\x03\x1b\x1c", 3)) != std::string::npos;
}

// A clean line and an answer every question takes, "y" or "1" by turns.
void Patient(test::SimPlatform& sim, int& turn) {
  sim.Type(std::string(256, '\b') + (turn++ % 2 ? "1\r" : "y\r"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string keys = fuzz::Bytes(data, size);
  CheckParse(keys);
  for (std::size_t at = 0, end; at < keys.size(); at = end + 1) {
    end = keys.find('\r', at);
    if (end == std::string::npos) end = keys.size();
    CheckParse(keys.substr(at, end - at));
  }

  {
    test::SimPlatform sim;
    sim.waitLimit = 10'000;
    sim.Type(keys);
    int turn = 0;
    sim.whenIdle = [&] { Patient(sim, turn); };
    try {
      std::string a = setup::ReadAnswer(sim, 6, 19, 9);
      fuzz::Expect(a.size() <= 255, "an answer holds at most 255 characters");
      for (int row = 7; row <= 23; ++row)
        fuzz::Expect(sim.Screen().RowText(row) == std::string(TextScreen::kCols, ' '),
                     "an answer stays on its row");
    } catch (const setup::SetupQuit&) {
      fuzz::Expect(HasQuitKey(keys), "the answer reader quits only at a key that leaves it");
    } catch (const std::exception& e) {
      fuzz::Fault(std::string("the answer reader never took an answer: ") + e.what());
    }
  }

  test::SimPlatform sim;
  sim.waitLimit = 100'000;
  sim.Type(keys);
  int turn = 0;
  sim.whenIdle = [&] { Patient(sim, turn); };
  int status = -1;
  try {
    status = setup::RunSetup(sim);
  } catch (const std::exception& e) {
    fuzz::Fault(std::string("the set-up program never ended: ") + e.what());
  }
  // Ctrl-C, Esc and Ctrl-\ leave the program (status 130); the patient sysop types none.
  if (status == setup::kQuitStatus) {
    fuzz::Expect(HasQuitKey(keys), "the program quits only at a key that leaves it");
    return 0;
  }
  fuzz::Expect(status == 0, "the exit status is 0");
  auto cfg = sim.files.find("KVL.CFG");
  fuzz::Expect(cfg != sim.files.end(), "a finished set-up leaves KVL.CFG");
  std::vector<std::string> lines = SplitLines(cfg->second);
  fuzz::Expect(lines.size() == 9 && lines[8].empty(), "eight lines and the empty ninth");
  fuzz::Expect(lines[0] == "1" || lines[0] == "2", "line 1 is a BBS kind the door knows");
  return 0;
}
