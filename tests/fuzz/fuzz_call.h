// Shared by the fuzz targets: a door folder on the simulated machine, a caller
// who answers whatever prompt stands on the screen, and the checks that every
// call must pass whatever it was fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "door/config.h"
#include "game/game.h"
#include "game/scores.h"
#include "tests/support/scenario.h"

namespace kvl::fuzz {

// Caller bytes for the script; an empty step would stand in front of the
// script for ever.
inline void CallerSends(test::SimPlatform& sim, const std::string& bytes) {
  if (!bytes.empty()) sim.CallerTypes(bytes);
}

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A fault of the door: libFuzzer keeps the input that led here.
[[noreturn]] inline void Fault(const std::string& what) {
  std::fprintf(stderr, "FAULT: %s\n", what.c_str());
  std::abort();
}
inline void Expect(bool ok, const std::string& what) {
  if (!ok) Fault(what);
}

// Three short pages of instructions, so the pager turns.
inline std::string Instructions() {
  std::string t = "                          HOW TO PLAY KORVALO\r\n\r\n";
  for (int i = 1; i <= 30; ++i) t += " Line " + std::to_string(i) + " of the rules.\r\n";
  return t;
}

// The month's file on the simulated clock's date (April 1992); the remote
// caller Jane Caller has an account.
inline const char* kScores =
    "\"Last Winner\",250000\r\n"
    "\"Big Spender\",90000,\"04-01-1992\"\r\n"
    "\"Jane Caller\",7000,\"04-02-1992\"\r\n"
    "\"Broke Bob\",-3000,\"04-01-1992\"\r\n";

// A door folder: KVL.CFG and DOOR.SYS for `caller`, KVL.TXT and KVL.SCO.
inline void InstallFolder(test::SimPlatform& sim, const test::RemoteCaller& caller = {}) {
  test::InstallRemote(sim, caller);
  sim.files["KVL.TXT"] = Instructions();
  sim.files["KVL.SCO"] = kScores;
}

// How a scripted caller answers the prompts of a call.
struct Answers {
  std::string menu = "4";  // "1" plays a game, "4" leaves
  std::string turn = "Q";  // at Hit/Stand/Quit
};

// The reply to the prompt on the cursor's row of the sysop's screen.
inline std::string ReplyTo(test::SimPlatform& sim, const Answers& a) {
  TextScreen& s = sim.Screen();
  std::string row = s.RowText(s.Row());
  auto has = [&](const char* t) { return row.find(t) != std::string::npos; };
  if (has("Enter your selection ==>")) return a.menu + "\r";
  if (has("Do you really want to quit")) return "Y\r";
  if (has("]igh or [L]ow.")) return "L\r";
  if (has("]tand or [Q]uit.")) return a.turn + "\r";
  if (has("Do you wish to see the scores")) return "N\r";
  return "\r";  // a pause, the pager, or a screen this caller does not know
}

// From now on the door's idle moments first run the steps of `opening`, one
// each, then get the reply to the prompt on screen from the caller (or the
// local keyboard), up to `limit` replies; after those the caller is silent and
// the door's own time-out must end the call.
inline void AnswerPrompts(test::SimPlatform& sim, const Answers& a, int limit, bool local = false,
                          std::deque<std::function<void()>> opening = {}) {
  auto left = std::make_shared<int>(limit);
  auto steps = std::make_shared<std::deque<std::function<void()>>>(std::move(opening));
  sim.whenIdle = [&sim, a, local, left, steps] {
    if (!steps->empty()) {
      auto step = std::move(steps->front());
      steps->pop_front();
      return step();
    }
    if (*left <= 0) return;
    --*left;
    std::string reply = ReplyTo(sim, a);
    if (local)
      sim.Type(reply);
    else
      CallerSends(sim, reply);
  };
}

// A whole call as `kvl KVL.CFG` runs it; a door that never stops waiting, or
// that throws anything past its own exits, is a fault.
inline CallOutcome WholeCall(test::SimPlatform& sim, const std::string& argument = "KVL.CFG") {
  sim.waitLimit = 200'000;
  try {
    return test::RunWholeCall(sim, argument);
  } catch (const std::exception& e) {
    Fault(std::string("the call did not end through its exits: ") + e.what());
  }
}

inline int LogLines(test::SimPlatform& sim) {
  auto it = sim.files.find("DPERR.LOG");
  if (it == sim.files.end()) return 0;
  int n = 0;
  for (std::size_t p = 0; (p = it->second.find("\r\n", p)) != std::string::npos; p += 2) ++n;
  return n;
}

// What every call must leave: one DPERR.LOG line for a failure and none
// otherwise, the caller's line closed with DTR raised once an exit ended the
// call (steps that simply return leave it open), and only the files a call may
// write.
inline void CheckEnd(test::SimPlatform& sim, CallOutcome outcome,
                     const std::set<std::string>& mayWrite, bool exited = true) {
  Expect(LogLines(sim) == (outcome == CallOutcome::kFailed ? 1 : 0),
         "one DPERR.LOG line for a failed call, none for an ended one");
  if (exited) {
    Expect(!sim.lineOpen, "the caller's line is closed at the end of the call");
    if (!sim.lineLog.empty()) Expect(sim.control & modem::kDtr, "DTR stays raised for the BBS");
  }
  for (const auto& [name, content] : sim.files)
    Expect(mayWrite.count(name) > 0, "a file the door may not write: " + name);
}

// KVL.SCO after a call: as it was, or a whole file the door can read again
// whose records stand by falling score.
inline void CheckScoreFile(test::SimPlatform& sim, const std::string& before) {
  auto it = sim.files.find(kScoreFile);
  Expect(it != sim.files.end(), "KVL.SCO is still there");
  if (it->second == before) return;
  ScoreTable t;
  Expect(ReadScoreText(it->second, t) == 0, "a rewritten KVL.SCO reads back");
  for (int i = 1; i < t.RecordCount(); ++i)
    Expect(t.records[i - 1].Score >= t.records[i].Score, "records by falling score");
}

}  // namespace kvl::fuzz
