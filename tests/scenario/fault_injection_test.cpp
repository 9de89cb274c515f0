// Countdown fault injection: a whole remote call, played to its closing screen by a
// scripted caller, run again with its Nth file operation failing (each failure kind)
// and with the carrier lost at its Nth write, for N from 1 until the call completes
// untouched. Every run must end through the door's own exits and leave each file as
// it was or as the finished call wrote it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const char kColorBulletin[] = "KVLCOLOR.BUL";
const char kPlainBulletin[] = "KVLPLAIN.BUL";
const char kClosing[] = "\xAE Closing Door and Returning to BBS .... \xAF";

// What the caller's line carried, without its ANSI sequences.
std::string Plain(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[i]))) ++i;
      continue;
    }
    out += bytes[i];
  }
  return out;
}

// A caller with a balance no ten rounds can lose, so every run plays all ten.
void InstallCall(SimPlatform& sim) {
  RemoteCaller c;
  c.colorBulletin = kColorBulletin;
  c.plainBulletin = kPlainBulletin;
  InstallRemote(sim, c);
  sim.files["KVL.SCO"] =
      "\"Old Champ\",77000\r\n\"Jane Caller\",90000000,\"04-01-1992\"\r\n"
      "\"Bob Other\",12000,\"04-01-1992\"\r\n";
  sim.files["KVL.TXT"] = "HOW TO PLAY KORVALO\r\n\r\nTen rounds against the house.\r\n";
  sim.files[kPlainBulletin] = "last week's bulletin\r\n";
  sim.waitLimit = 200'000;
}

struct CallRun {
  CallOutcome outcome = CallOutcome::kEnded;
  std::string escaped;  // what escaped RunWholeCall, if anything
  bool waitLimitHit = false;
  bool runaway = false;  // the caller had to answer far more pauses than a call has
  std::set<std::string> screens;
  SimPlatform sim;
};

// Plays the call as a caller would: the answer follows from what the sysop's screen
// shows at each pause. The menu shows the scores, then the instructions, then plays.
void Play(CallRun& r) {
  SimPlatform& sim = r.sim;
  int menus = 0, answers = 0;
  sim.whenIdle = [&] {
    if (++answers > 400) {
      r.runaway = true;
      sim.DropCarrierNow();  // ends the call through the door's own exit
      return;
    }
    const std::string local = LocalRows(sim, 1, 23);
    std::string name = "pause", answer = "\r";
    if (Has(local, "Do you wish to see the scores")) {
      name = "question", answer = "Y\r";
    } else if (Has(local, "Enter your selection")) {
      name = "menu", answer = ++menus == 1 ? "2\r" : menus == 2 ? "3\r" : "1\r";
    } else if (Has(local, "You drew an Ace!")) {
      name = "ace", answer = "H\r";
    } else if (Has(local, "]it, [")) {
      name = "round", answer = "S\r";
    } else if (Has(local, "You have completed playing")) {
      name = "complete";
    }
    r.screens.insert(name);
    sim.CallerTypes(answer);
  };
  try {
    r.outcome = RunWholeCall(sim, "KVL.CFG");
  } catch (const std::exception& e) {
    r.escaped = e.what();
  } catch (...) {
    r.escaped = "an exception of no std type";
  }
  r.waitLimitHit = sim.waits > sim.waitLimit;
  sim.whenIdle = nullptr;
}

// The files of the untouched call, before and after.
struct Baseline {
  std::map<std::string, std::string> before, after;
  int fileOps = 0, writes = 0;
};

const Baseline& Untouched() {
  static const Baseline b = [] {
    Baseline out;
    CallRun r;
    InstallCall(r.sim);
    out.before = r.sim.files;
    Play(r);
    out.after = r.sim.files;
    out.fileOps = r.sim.fileOps;
    out.writes = r.sim.writes;
    return out;
  }();
  return b;
}

TEST(FaultInjectionTest, UntouchedCallPlaysTenRoundsToTheClosingScreen) {
  CallRun r;
  InstallCall(r.sim);
  Play(r);
  EXPECT_EQ(r.escaped, "");
  EXPECT_EQ(r.outcome, CallOutcome::kEnded);
  EXPECT_FALSE(r.runaway);
  for (const char* s : {"menu", "round", "complete", "question"})
    EXPECT_EQ(r.screens.count(s), 1u) << s;
  EXPECT_TRUE(Has(Plain(r.sim.Received()), "Round: 10")) << "all ten rounds were played";
  EXPECT_TRUE(Has(Plain(r.sim.Received()), kClosing));
  const Baseline& b = Untouched();
  EXPECT_NE(b.after.at("KVL.SCO"), b.before.at("KVL.SCO"));
  EXPECT_EQ(b.after.count(kColorBulletin), 1u);
  EXPECT_NE(b.after.at(kPlainBulletin), b.before.at(kPlainBulletin));
  EXPECT_EQ(b.after.count("DPERR.LOG"), 0u);
  EXPECT_EQ(b.fileOps, 10) << "config, drop file, scores, config again, instructions, lock, "
                              "scores again, save, two bulletins";
}

// Every file is as it was before the call or exactly as the untouched call left it,
// and nothing else was written but the failure log.
void ExpectFilesWhole(const CallRun& r, const std::string& where) {
  const Baseline& b = Untouched();
  for (const auto& [path, content] : r.sim.files) {
    if (path == "DPERR.LOG") continue;
    auto was = b.before.find(path);
    auto now = b.after.find(path);
    bool asBefore = was != b.before.end() && was->second == content;
    bool asAfter = now != b.after.end() && now->second == content;
    EXPECT_TRUE(asBefore || asAfter) << where << ": " << path << " holds\n" << content;
  }
  for (const auto& [path, content] : b.before)
    EXPECT_EQ(r.sim.files.count(path), 1u) << where << ": " << path << " went";
}

// The door's own way out: nothing escaped, no endless wait, the line closed keeping DTR.
void ExpectOwnExit(const CallRun& r, const std::string& where) {
  EXPECT_EQ(r.escaped, "") << where;
  EXPECT_FALSE(r.waitLimitHit) << where;
  EXPECT_FALSE(r.runaway) << where;
  EXPECT_FALSE(r.sim.lineOpen) << where;
  EXPECT_TRUE(r.sim.control & modem::kDtr) << where;
}

// Figures of the runs for the reliability report, as JSON values by name.
struct Figures {
  std::map<std::string, std::string> counts;
  void Set(const std::string& key, int value) { counts[key] = std::to_string(value); }
  void Set(const std::string& key, const std::set<int>& values) {
    std::string list;
    for (int v : values) list += (list.empty() ? "" : ", ") + std::to_string(v);
    counts[key] = "[" + list + "]";
  }
  void Write() const {
    std::filesystem::path dir;
    if (const char* env = std::getenv("KVL_REPORT_DIR")) {
      dir = env;
    } else {
      std::error_code ec;
      dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "reliability";
      if (ec) return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream f(dir / "fault_injection.json");
    f << "{";
    const char* sep = "";
    for (const auto& [k, v] : counts) {
      f << sep << "\n  \"" << k << "\": " << v;
      sep = ",";
    }
    f << "\n}\n";
  }
};

Figures& TheFigures() {
  static Figures f;
  return f;
}

struct FileFault {
  const char* name;
  int code;
};

TEST(FaultInjectionTest, EachFileOperationFailingInTurnEndsTheCallCleanly) {
  const FileFault kinds[] = {{"missing", fail::kFileNotFound},
                             {"permission", fail::kPermissionDenied},
                             {"full_disk", fail::kDiskFull},
                             {"past_end", fail::kInputPastEnd}};
  const Baseline& b = Untouched();
  const std::regex logLine(
      "Korvalo ERROR (\\d+) at line (\\d+) on 04-02-1992 at \\d\\d:\\d\\d:\\d\\d\r\n");
  for (const FileFault& kind : kinds) {
    // The log's own append failing too: the call still ends, with nothing logged.
    for (bool logFails : {false, true}) {
      int tried = 0, failed = 0;
      std::set<int> locations;  // where the log says each failure arose
      for (int n = 1;; ++n) {
        CallRun r;
        InstallCall(r.sim);
        r.sim.failNthFileOp = n;
        r.sim.failCode = kind.code;
        if (logFails) r.sim.appendFailure["DPERR.LOG"] = kind.code;
        Play(r);
        const std::string where = std::string(kind.name) +
                                  (logFails ? " with the log failing" : "") + ", operation " +
                                  std::to_string(n);
        if (r.sim.fileOps < n) {  // the call never reached an Nth operation
          EXPECT_EQ(r.outcome, CallOutcome::kEnded) << where;
          EXPECT_EQ(r.sim.files, b.after) << where;
          break;
        }
        ++tried;
        ExpectOwnExit(r, where);
        ExpectFilesWhole(r, where);
        const std::string log = r.sim.files.count("DPERR.LOG") ? r.sim.files["DPERR.LOG"] : "";
        if (r.outcome == CallOutcome::kFailed) {
          ++failed;
          // The sysop sees the failure; the caller too once the line is open.
          const std::string shown = LocalRows(r.sim, 1, 25);
          const std::string error = "Error  " + std::to_string(kind.code) + " in line";
          EXPECT_TRUE(Has(shown, error)) << where << "\n" << shown;
          EXPECT_TRUE(Has(shown, "-- Please Wait \xAF")) << where;
          if (!r.sim.openedSettings.empty()) {
            EXPECT_TRUE(Has(r.sim.Received(), error)) << where;
          }
          std::smatch m;
          if (logFails) {
            EXPECT_EQ(log, "") << where;
          } else {
            EXPECT_TRUE(std::regex_match(log, m, logLine)) << where << ": " << log;
            if (!m.empty()) {
              EXPECT_EQ(m[1], std::to_string(kind.code)) << where;
              locations.insert(std::stoi(m[2]));
            }
          }
        } else {
          // A failure the door is built to pass by (the score file gone at save time is
          // written afresh from the call's copy): the call ends as an untouched one.
          EXPECT_EQ(log, "") << where;
          EXPECT_TRUE(Has(Plain(r.sim.Received()), kClosing)) << where;
          EXPECT_EQ(r.sim.files.at("KVL.SCO"), b.after.at("KVL.SCO")) << where;
        }
      }
      EXPECT_EQ(tried, b.fileOps) << kind.name;
      const std::string key = std::string("file_") + kind.name + (logFails ? "_log_failing" : "");
      TheFigures().Set(key + "_points", tried);
      TheFigures().Set(key + "_failed", failed);
      if (!logFails) TheFigures().Set(key + "_locations", locations);
    }
  }
  TheFigures().Set("call_file_operations", b.fileOps);
  TheFigures().Write();
}

// The error handler's own lines meet a lost carrier: counted down from the last write
// of each failed call until the carrier goes before the failure does.
TEST(FaultInjectionTest, CarrierLostWhileTheFailureIsReportedStillLogsOnce) {
  const Baseline& b = Untouched();
  int tried = 0;
  for (const int code :
       {fail::kFileNotFound, fail::kPermissionDenied, fail::kDiskFull, fail::kInputPastEnd}) {
    for (int n = 1; n <= b.fileOps; ++n) {
      CallRun first;
      InstallCall(first.sim);
      first.sim.failNthFileOp = n;
      first.sim.failCode = code;
      Play(first);
      if (first.outcome != CallOutcome::kFailed || first.sim.openedSettings.empty()) continue;
      const std::string log = first.sim.files.at("DPERR.LOG");
      for (int w = first.sim.writes;; --w) {
        CallRun r;
        InstallCall(r.sim);
        r.sim.failNthFileOp = n;
        r.sim.failCode = code;
        r.sim.dropCarrierAfterWrites = w;
        Play(r);
        if (r.sim.fileOps < n) break;  // the carrier went before the failure
        const std::string where = "code " + std::to_string(code) + " at operation " +
                                  std::to_string(n) + ", carrier lost at write " +
                                  std::to_string(w);
        ++tried;
        ExpectOwnExit(r, where);
        ExpectFilesWhole(r, where);
        EXPECT_EQ(r.outcome, CallOutcome::kFailed) << where;
        EXPECT_EQ(r.sim.files["DPERR.LOG"], log) << where;
        EXPECT_TRUE(Has(LocalRows(r.sim, 5, 5), "Carrier Dropped")) << where;
      }
    }
  }
  TheFigures().Set("handler_carrier_points", tried);
  TheFigures().Write();
}

TEST(FaultInjectionTest, CarrierLostAtEachWriteEndsTheCallCleanly) {
  const Baseline& b = Untouched();
  int tried = 0, afterSave = 0;
  for (int n = 1;; ++n) {
    CallRun r;
    InstallCall(r.sim);
    r.sim.dropCarrierAfterWrites = n;
    Play(r);
    const std::string where = "carrier lost at write " + std::to_string(n);
    if (r.sim.writes < n) {
      EXPECT_EQ(r.sim.files, b.after) << where;
      break;
    }
    ++tried;
    ExpectOwnExit(r, where);
    ExpectFilesWhole(r, where);
    EXPECT_EQ(r.outcome, CallOutcome::kEnded) << where;
    EXPECT_EQ(r.sim.files.count("DPERR.LOG"), 0u) << where;
    if (r.sim.files.at("KVL.SCO") != b.before.at("KVL.SCO")) ++afterSave;
    EXPECT_TRUE(Has(LocalRows(r.sim, 5, 5), "Carrier Dropped - Returning to Main Board"))
        << where << "\n"
        << LocalRows(r.sim, 1, 25);
    if (::testing::Test::HasFailure()) break;  // one broken run says enough
  }
  EXPECT_EQ(tried, b.writes);
  TheFigures().Set("carrier_points", tried);
  TheFigures().Set("carrier_after_save", afterSave);
  TheFigures().Set("call_writes", b.writes);
  TheFigures().Write();
}

}  // namespace
}  // namespace kvl::test
