// The ways out of a remote call: what each leaves in the modem control register and
// the BIOS COM2 word, its closing lines, clear-to-send, a lost carrier, DPERR.LOG.
#include <gtest/gtest.h>

#include <functional>

#include "door/exits.h"
#include "door/hotkeys.h"
#include "door/input.h"
#include "door/locations.h"
#include "door/output.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const std::vector<std::string> kReadAfterClose = {"close", "read-control", "write-control 3"};
const std::vector<std::string> kReadBeforeClose = {"read-control", "close", "write-control 11"};

struct Exit {
  const char* name;
  std::function<void(SimPlatform&, Door&)> take;
  bool readBeforeClose;
  bool restoresCom2;
};

const Exit kExits[] = {
    {"return", [](SimPlatform&, Door& d) { ReturnToBbs(d); }, false, true},
    {"time limit",
     [](SimPlatform& sim, Door& d) {
       sim.mono += 3 * 3600;
       SendText(d, "");
     },
     true, true},
    {"carrier",
     [](SimPlatform& sim, Door& d) {
       sim.status &= ~modem::kDcd;
       SendText(d, "");
     },
     false, false},
    {"failure", [](SimPlatform&, Door&) { Fail(fail::kPathNotFound, 0); }, true, false},
    {"F10",
     [](SimPlatform& sim, Door& d) {
       sim.Press(Key::Scan(scan::kF10));
       SendText(d, "");
     },
     false, false},
    {"inactivity", [](SimPlatform&, Door& d) { ReadLine(d); }, false, false},
};

TEST(RemoteExitsTest, ControlRegisterAndCom2WordAfterEveryExit) {
  struct Word {
    int low, high, writesAtStart;
  } words[] = {{0, 0, 2}, {248, 2, 0}, {248, 3, 1}};
  for (const Exit& e : kExits) {
    for (const Word& w : words) {
      SimPlatform sim;
      sim.bios[2] = w.low;
      sim.bios[3] = w.high;
      InstallRemote(sim, {.port = "COM2:"});
      bool ranOn = false;
      RunCall(
          sim, "KVL.CFG",
          [&](Door& d) {
            EXPECT_EQ(sim.bios[2], 248);
            EXPECT_EQ(sim.bios[3], 2);
            EXPECT_EQ(sim.biosWrites, w.writesAtStart);
            e.take(sim, d);
            ranOn = true;
          },
          Ending::kMayExit);
      std::string what =
          std::string(e.name) + " from " + std::to_string(w.low) + "/" + std::to_string(w.high);
      EXPECT_FALSE(ranOn) << what;
      EXPECT_FALSE(sim.lineOpen) << what;
      EXPECT_TRUE(sim.control & modem::kDtr) << what;
      EXPECT_EQ(sim.lineLog, e.readBeforeClose ? kReadBeforeClose : kReadAfterClose) << what;
      if (e.restoresCom2) {
        EXPECT_EQ(sim.bios[2], w.low) << what;
        EXPECT_EQ(sim.bios[3], w.high) << what;
        EXPECT_EQ(sim.biosWrites, 2 * w.writesAtStart) << what;
      } else {
        EXPECT_EQ(sim.bios[2], 248) << what;
        EXPECT_EQ(sim.bios[3], 2) << what;
        EXPECT_EQ(sim.biosWrites, w.writesAtStart) << what;
      }
    }
    // COM1 never touches the BIOS word.
    SimPlatform com1;
    InstallRemote(com1);
    RunCall(
        com1, "KVL.CFG", [&](Door& d) { e.take(com1, d); }, Ending::kMayExit);
    EXPECT_EQ(com1.biosWrites, 0) << e.name;
    EXPECT_EQ(com1.lineLog, e.readBeforeClose ? kReadBeforeClose : kReadAfterClose) << e.name;
  }
}

TEST(RemoteExitsTest, LocalRunTouchesNoRegisterOnAnyExit) {
  for (const Exit& e : kExits) {
    if (std::string(e.name) == "carrier") continue;  // never noticed in a local run
    SimPlatform sim;
    RunCall(
        sim, "LOCAL", [&](Door& d) { e.take(sim, d); }, Ending::kMayExit);
    EXPECT_TRUE(sim.lineLog.empty()) << e.name;
    EXPECT_EQ(sim.biosWrites, 0) << e.name;
  }
}

TEST(RemoteExitsTest, ClosingLinesOfTheReturnAndTheTimeLimit) {
  {
    SimPlatform sim;
    InstallRemote(sim);
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ClearScreen(d);
          sim.Received().clear();
          ReturnToBbs(d);
        },
        Ending::kMayExit);
    EXPECT_EQ(sim.Received(),
              "\r\n\x1b[1;37;40m\xAE \x1b[1;34;40mClosing Door and Returning to "
              "\x1b[1;31;40mBBS\x1b[1;34;40m ....\x1b[1;37;40m \xAF\r\n");
    EXPECT_EQ(LocalRows(sim, 1, 2), "\n\xAE Closing Door and Returning to BBS .... \xAF\n");
    const TextScreen& s = sim.Screen();
    std::string expected = std::string(2, 15) + std::string(30, 9) + std::string(3, 12) +
                           std::string(5, 9) + std::string(2, 15);
    for (int col = 1; col <= 42; ++col) EXPECT_EQ(s.At(2, col).fg, expected[col - 1]) << col;
  }
  {
    SimPlatform sim;
    InstallRemote(sim);
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ClearScreen(d);
          sim.Received().clear();
          sim.mono += 3600;
          SendText(d, "");
        },
        Ending::kMayExit);
    EXPECT_EQ(sim.Received(), "\r\n\x1b[1;31;40mTIME LIMIT EXCEEDED!\r");
    EXPECT_EQ(LocalRows(sim, 2, 3), "TIME LIMIT EXCEEDED!\n\n");
  }
}

// The log line of a failure as the simulated clock dates it.
const char* kLog53 = "Korvalo ERROR 53 at line 100 on 02-03-1992 at 14:05:09\r\n";

TEST(RemoteExitsTest, ErrorReportForAMissingConfigurationFile) {
  SimPlatform sim;
  sim.SetClock(14, 5, 9, 2, 3, 1992);
  sim.files["DPERR.LOG"] = "an earlier failure\r\n";
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(RunCall(
                  sim, "KVL.CFG", [](Door&) { ADD_FAILURE() << "ran on"; }, Ending::kMayExit),
              CallOutcome::kFailed);
  EXPECT_EQ(sim.files["DPERR.LOG"], std::string("an earlier failure\r\n") + kLog53 + kLog53);
  EXPECT_EQ(LocalRows(sim, 1, 6),
            "File not found\n"
            "Please notify SYSOP: Pgm failure in Korvalo\n"
            "Error  53 in line  100\n"
            "\n"
            "\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\n"
            "\n");
  EXPECT_EQ(sim.Screen().At(5, 1).fg, 15);
  EXPECT_EQ(sim.Screen().At(1, 1).fg, 13);
  EXPECT_FALSE(sim.lineOpen);
}

TEST(RemoteExitsTest, ErrorReportOfACodeWithoutMessageReachesTheCaller) {
  SimPlatform sim;
  sim.SetClock(23, 59, 58, 12, 31, 1991);
  InstallRemote(sim);
  sim.files["KVL.SCO"] = "\"\",0\r\n";
  sim.readFailure["KVL.SCO"] = fail::kPathNotFound;
  sim.CallerTypes("\r\r");  // credits and title
  EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kFailed);
  std::string log = sim.files["DPERR.LOG"];
  EXPECT_EQ(log.substr(0, 29), "Korvalo ERROR 76 at line 400 ");
  EXPECT_EQ(log.substr(29), "on 12-31-1991 at 23:59:58\r\n");
  const std::string report =
      "Please notify SYSOP: Pgm failure in Korvalo\r\n"
      "Error  76 in line  400\r\n"
      "\r\n"
      "\x1b[1;37;40m\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\r\n";
  ASSERT_GE(sim.Received().size(), report.size());
  EXPECT_EQ(sim.Received().substr(sim.Received().size() - report.size()), report);
  std::string screen = LocalRows(sim, 1, 23);
  EXPECT_TRUE(Has(screen,
                  "Please notify SYSOP: Pgm failure in Korvalo\nError  76 in line  400\n\n"
                  "\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\n"));
  EXPECT_EQ(sim.lineLog, kReadBeforeClose);
}

TEST(RemoteExitsTest, ErrorHandlerAlwaysHandsTheLineBack) {
  struct Case {
    const char* name;
    std::function<void(SimPlatform&)> trouble;
    const char* screenHas;
    bool logged;
  } cases[] = {
      {"carrier lost", [](SimPlatform& s) { s.dropCarrierAfterWrites = s.writes + 1; },
       "Carrier Dropped - Returning to Main Board", true},
      {"time limit", [](SimPlatform& s) { s.mono += 3 * 3600; }, "TIME LIMIT EXCEEDED!", true},
      {"F10", [](SimPlatform& s) { s.Press(Key::Scan(scan::kF10)); },
       "Sysop has requested that you return to Main Board", true},
      {"log not written", [](SimPlatform& s) { s.appendFailure["DPERR.LOG"] = fail::kDiskFull; },
       "Please Wait", false},
      {"log op fails", [](SimPlatform& s) { s.failNthFileOp = s.fileOps + 1, s.failCode = 70; },
       "Please Wait", false},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim);
    CallOutcome outcome = RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ClearScreen(d);
          c.trouble(sim);
          Fail(fail::kPathNotFound, 0);
        },
        Ending::kMayExit);
    EXPECT_EQ(outcome, CallOutcome::kFailed) << c.name;
    EXPECT_FALSE(sim.lineOpen) << c.name;
    EXPECT_TRUE(sim.control & modem::kDtr) << c.name;
    EXPECT_TRUE(Has(LocalRows(sim, 1, 23), c.screenHas)) << c.name << "\n" << LocalRows(sim, 1, 23);
    EXPECT_EQ(Has(sim.files["DPERR.LOG"], "Korvalo ERROR 76 at line 0 "), c.logged) << c.name;
  }
}

TEST(RemoteExitsTest, ClearToSendHoldsOutputForAMinuteAtMost) {
  {  // held until CTS comes up
    SimPlatform sim;
    InstallRemote(sim);
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          sim.Received().clear();
          sim.status &= ~modem::kCts;
          sim.Advance(5);
          sim.SetCtsAtWait(true);
          double before = sim.mono;
          SendText(d, "held");
          EXPECT_EQ(sim.received, "");  // gathered: the flush is where the wait is
          EXPECT_EQ(d.out.toCaller, "held\r\n");
          FlushToCaller(d);
          EXPECT_GE(sim.mono - before, 5);
          EXPECT_LT(sim.mono - before, 6);
          EXPECT_TRUE(sim.ScriptDone());
          EXPECT_EQ(sim.received, "held\r\n");
        },
        Ending::kMayExit);
  }
  {  // never: device timeout, and the report goes out without waiting
    SimPlatform sim;
    sim.SetClock(10, 0, 0);
    InstallRemote(sim);
    CallOutcome outcome = RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          sim.Received().clear();
          sim.status &= ~modem::kCts;
          SendText(d, "stuck");
          FlushToCaller(d);
        },
        Ending::kMayExit);
    EXPECT_EQ(outcome, CallOutcome::kFailed);
    EXPECT_GE(sim.mono, 60);
    EXPECT_LT(sim.mono, 61);
    EXPECT_EQ(sim.files["DPERR.LOG"], "Korvalo ERROR 24 at line 310 on 04-02-1992 at 10:01:00\r\n");
    EXPECT_EQ(sim.Received(),
              "Please notify SYSOP: Pgm failure in Korvalo\r\nError  24 in line  310\r\n\r\n"
              "\x1b[1;37;40m\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\r\n");
  }
  {  // a failure while CTS is low: no wait at all
    SimPlatform sim;
    InstallRemote(sim);
    RunCall(
        sim, "KVL.CFG",
        [&](Door&) {
          sim.status &= ~modem::kCts;
          Fail(fail::kFileNotFound, 0);
        },
        Ending::kMayExit);
    EXPECT_LT(sim.mono, 1);
    EXPECT_TRUE(Has(sim.Received(), "File not found\r\n"));
    EXPECT_TRUE(Has(sim.Received(), "-- Please Wait \xAF\r\n"));
  }
  {  // the caller hangs up while CTS is low: a lost carrier, not a stuck modem
    SimPlatform sim;
    InstallRemote(sim);
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          sim.status &= ~modem::kCts;
          sim.Advance(2);
          sim.DropCarrierNow();
          SendText(d, "stuck");
          FlushToCaller(d);
        },
        Ending::kMayExit);
    EXPECT_LT(sim.mono, 3);
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
    EXPECT_EQ(TrimRight(sim.Screen().RowText(5)).substr(19),
              "Carrier Dropped - Returning to Main Board");
  }
}

TEST(RemoteExitsTest, CarrierLostDuringOutputCentresTheMessage) {
  struct Case {
    std::string bbsName;
    int col;
  } cases[] = {
      {"Main Board", 20},        {"", 25},
      {"Main Board  ", 19},      {std::string(49, 'B'), 1},
      {std::string(50, 'B'), 1}, {std::string(60, 'B'), 1},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim, {.bbsName = c.bbsName});
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ClearScreen(d);
          sim.Received().clear();
          // A line that takes one line of text a write, and the carrier gone after three.
          sim.takeAtMost = 8;
          sim.dropCarrierAfterWrites = sim.writes + 3;
          for (int i = 0; i < 10; ++i) SendText(d, "line " + std::to_string(i));
          FlushToCaller(d);
          ADD_FAILURE() << "the call went on";
        },
        Ending::kMayExit);
    const TextScreen& s = sim.Screen();
    std::string message = "Carrier Dropped - Returning to " + c.bbsName;
    EXPECT_EQ(LocalRows(sim, 1, 4), "\n\n\n\n");
    EXPECT_EQ(s.RowText(5).substr(0, c.col - 1), std::string(c.col - 1, ' ')) << c.bbsName;
    EXPECT_EQ((s.RowText(5) + s.RowText(6)).substr(c.col - 1, message.size()), message);
    EXPECT_EQ(s.At(5, c.col).fg, 12);
    EXPECT_EQ(s.At(5, c.col).bg, 0);
    EXPECT_EQ(TrimRight(s.RowText(24)), "");  // the status rows are cleared too
    EXPECT_EQ(sim.Received(), "line 0\r\nline 1\r\nline 2\r\n");
    EXPECT_EQ(sim.lineLog, kReadAfterClose);
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
  }
}

TEST(RemoteExitsTest, CarrierLostInTheMiddleOfARoundLeavesTheScoresAlone) {
  const std::string scores = "\"\",0\r\n\"Jane Caller\",12000,\"04-01-1992\"\r\n";
  struct Case {
    const char* name;
    std::function<void(SimPlatform&)> hangUp;  // at the round's first pause
  } cases[] = {
      {"in ReadLine", [](SimPlatform& s) { s.DropCarrierNow(); }},
      {"in output",
       [](SimPlatform& s) {
         s.dropCarrierAfterWrites = s.writes + 1;  // as the screen after the key goes out
         s.CallerTypes("H\r");
       }},
      {"SIGHUP", [](SimPlatform& s) { s.HangupSignal(); }},  // ends as a lost carrier does
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim);
    sim.files["KVL.SCO"] = scores;
    bool inRound = false;
    sim.whenIdle = [&] {
      if (inRound) return;  // the caller is gone: nothing more comes
      if (Has(LocalRows(sim, 1, 2), "Round: ")) {
        inRound = true;
        c.hangUp(sim);
      } else {
        sim.CallerTypes(Has(LocalRows(sim, 1, 23), "Enter your selection") ? "1\r" : "\r");
      }
    };
    EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded) << c.name;
    EXPECT_TRUE(inRound) << c.name;
    EXPECT_EQ(sim.files["KVL.SCO"], scores) << c.name;
    EXPECT_EQ(sim.files.size(), 3u) << c.name;  // nothing written: no log, no bulletin
    EXPECT_EQ(TrimRight(sim.Screen().RowText(5)),
              std::string(19, ' ') + "Carrier Dropped - Returning to Main Board")
        << c.name;
    EXPECT_FALSE(sim.lineOpen);
    EXPECT_TRUE(sim.control & modem::kDtr);
  }
}

}  // namespace
}  // namespace kvl::test
