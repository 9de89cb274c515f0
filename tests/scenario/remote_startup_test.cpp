// Start-up of a remote call: KVL.CFG, the two drop-file layouts, the settings the
// serial line opens with, and the arguments that make a local run.
#include <gtest/gtest.h>

#include "door/input.h"
#include "door/output.h"
#include "door/text.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

// CALLINFO.BBS as Wildcat 1.xx/2.xx writes it: only the lines the door reads.
struct CallInfo {
  std::string name = "Jane Caller", rateCode = "0", minutes = "45", mode = "COLOR", dataBits = "8",
              port = "COM1";
};

void InstallCallInfo(SimPlatform& sim, const CallInfo& c) {
  InstallRemote(sim, {.bbsKind = "1"});
  std::string& cfg = sim.files["KVL.CFG"];
  cfg.replace(cfg.find("DOOR.SYS"), 8, "CALLINFO.BBS");
  std::string lines[31];
  lines[1] = c.name;
  lines[2] = c.rateCode;
  lines[5] = c.minutes;
  lines[6] = c.mode;
  lines[27] = c.dataBits;
  lines[29] = c.port;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += lines[i] + "\r\n";
  sim.files["CALLINFO.BBS"] = text;
}

TEST(RemoteStartUpTest, SerialSettingsAndConnectText) {
  struct Case {
    RemoteCaller caller;
    std::string settings, connect;
  } cases[] = {
      {{}, "COM1:2400,N,8,1,CS,DS,CD", "2400"},
      {{.lockedRate = "19200"}, "COM1:19200,N,8,1,CS,DS,CD", "2400"},
      {{.lockedRate = "no"}, "COM1:2400,N,8,1,CS,DS,CD", "2400"},
      {{.dataBits = "7"}, "COM1:2400,E,7,1,CS,DS,CD", "2400"},
      {{.dataBits = ""}, "COM1:2400", "2400"},
      {{.baud = "14400"}, "COM1:,N,8,1,CS,DS,CD", ""},
      {{.baud = "14400", .lockedRate = "19200"}, "COM1:19200,N,8,1,CS,DS,CD", ""},
      {{.port = "COM2:", .baud = "300"}, "COM2:300,N,8,1,CS,DS,CD", "300"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim, c.caller);
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      EXPECT_EQ(sim.openedSettings, c.settings);
      EXPECT_EQ(d.caller.ConnectText, c.connect) << c.settings;
      ClearScreen(d);
      EXPECT_EQ(sim.Screen().RowText(24).substr(59, 2 + c.connect.size()), "(" + c.connect + ")");
    });
  }
}

TEST(RemoteStartUpTest, CallInfoRateCodesModesAndNoPager) {
  struct Case {
    CallInfo info;
    std::string settings;
    bool ansi;
  } cases[] = {
      {{.rateCode = "3"}, "COM1:9600,N,8,1,CS,DS,CD", true},
      {{.rateCode = "0"}, "COM1:2400,N,8,1,CS,DS,CD", true},
      {{.rateCode = ""}, "COM1:2400,N,8,1,CS,DS,CD", true},
      {{.rateCode = "1"}, "COM1:300,N,8,1,CS,DS,CD", true},
      {{.rateCode = "2"}, "COM1:1200,N,8,1,CS,DS,CD", true},
      {{.rateCode = "4"}, "COM1:19200,N,8,1,CS,DS,CD", true},
      {{.rateCode = "03"}, "COM1:9600,N,8,1,CS,DS,CD", true},  // line 2 is a number
      {{.rateCode = "5"}, "COM1:,N,8,1,CS,DS,CD", true},
      {{.mode = "MONO", .port = "COM2"}, "COM2:2400,N,8,1,CS,DS,CD", false},
      {{.mode = "color", .dataBits = "7"}, "COM1:2400,E,7,1,CS,DS,CD", false},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallCallInfo(sim, c.info);
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      EXPECT_EQ(sim.openedSettings, c.settings) << c.info.rateCode;
      EXPECT_EQ(d.caller.UserName, "Jane Caller");
      EXPECT_EQ(d.caller.MinutesLeft, "45");
      EXPECT_EQ(d.caller.ScreenLength, "");
      sim.Received().clear();
      SetColor(d, 12, "x");
      EXPECT_EQ(sim.Received(), c.ansi ? "\x1b[1;31;40mx" : "x") << c.info.mode;
      for (int i = 0; i < 100; ++i) SendText(d, "line");
      EXPECT_FALSE(Has(sim.Received(), "More:"));
    });
  }
}

TEST(RemoteStartUpTest, PortComZeroIsALocalRunForTheCaller) {
  for (bool callInfo : {false, true}) {
    SimPlatform sim;
    if (callInfo)
      InstallCallInfo(sim, {.name = "Ann Lee", .minutes = "30", .port = "COM0"});
    else
      InstallRemote(sim, {.port = "COM0:", .name = "Ann Lee", .minutes = "30"});
    sim.Press(Key::Scan(scan::kF7));  // no chat in a local run
    sim.Type("x\r");
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      EXPECT_TRUE(d.call.LocalMode);
      EXPECT_FALSE(sim.lineOpen);
      EXPECT_EQ(sim.openedSettings, "");
      EXPECT_EQ(d.out.EscapePrefix, "");
      EXPECT_EQ(d.out.ColorTable[15].remote, "");
      ClearScreen(d);
      SetColor(d, 16, "x");
      EXPECT_EQ(sim.Screen().At(1, 1).fg, 4);
      EXPECT_EQ(sim.Screen().At(1, 1).bg, 7);
      std::string row24 = sim.Screen().RowText(24);
      EXPECT_EQ(row24.substr(1, 7), "Ann Lee");
      EXPECT_EQ(row24.substr(59, 7), "(Local)");
      EXPECT_EQ(row24.substr(75, 3), " 29");
      EXPECT_EQ(ReadLine(d), "x");
      EXPECT_FALSE(Has(LocalRows(sim, 1, 23), "CHAT"));
    });
    EXPECT_EQ(sim.biosWrites, 0);
    EXPECT_TRUE(sim.lineLog.empty());
  }
}

TEST(RemoteStartUpTest, DoorSysColorIsNotAnAnsiCaller) {
  SimPlatform sim;
  InstallRemote(sim, {.graphics = "COLOR"});
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    sim.Received().clear();
    SetColor(d, 25, "DOUBLE");
    EXPECT_EQ(sim.Screen().At(sim.Screen().Row(), 1).fg, 20);  // the sysop still sees colours
    GotoXY(d, 12, 1);
    EXPECT_EQ(sim.Received(), "DOUBLE[12;1H");
  });
}

TEST(RemoteStartUpTest, ConfigurationFileForms) {
  const std::string tail = "Sam\r\nSysop\r\nDOOR.SYS\r\nNO\r\n";
  struct Case {
    std::string cfg;
    bool opens;
    std::string bbsName, userName;
  } cases[] = {
      {"2\nMain Board\nSam\nSysop\nDOOR.SYS\nNO\n", true, "Main Board", "Jane Caller"},
      {"2\r\nMain Board \r\n" + tail + "\r\n\r\n\r\n", true, "Main Board ", "Jane Caller"},
      {"2\r\nMain Board\r\n" + tail.substr(0, tail.size() - 2), true, "Main Board", "Jane Caller"},
      // Any line 1 but "1" reads the drop file as DOOR.SYS.
      {"3\r\nMain Board\r\n" + tail, true, "Main Board", "Jane Caller"},
      {"\r\nMain Board\r\n" + tail, true, "Main Board", "Jane Caller"},
      {"2\r\nMain Board\r\nSam\r\nSysop\r\nDOOR.SYS\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim);
    sim.files["KVL.CFG"] = c.cfg;
    std::string name, user;
    CallOutcome outcome = RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          name = d.config.BbsName;
          user = d.caller.UserName;
        },
        Ending::kMayExit);
    EXPECT_EQ(outcome, c.opens ? CallOutcome::kFinished : CallOutcome::kFailed) << c.cfg;
    EXPECT_EQ(sim.lineOpen, c.opens);
    EXPECT_EQ(name, c.bbsName);
    EXPECT_EQ(user, c.userName);
    if (!c.opens) {
      EXPECT_EQ(sim.files["DPERR.LOG"].substr(0, 29), "Korvalo ERROR 62 at line 110 ");
      EXPECT_TRUE(Has(LocalRows(sim, 1, 23), "Error  62 in line  110\n"));
    }
  }
}

TEST(RemoteStartUpTest, EmptyArgumentReportsAMissingFileLocally) {
  SimPlatform sim;
  InstallRemote(sim);
  EXPECT_EQ(RunWholeCall(sim, ""), CallOutcome::kFailed);
  EXPECT_EQ(LocalRows(sim, 1, 8),
            "\n"
            "Invalid command line parameters.\n"
            "File not found\n"
            "Please notify SYSOP: Pgm failure in Korvalo\n"
            "Error  53 in line  100\n"
            "\n"
            "\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\n"
            "\n");
  EXPECT_EQ(sim.files["DPERR.LOG"], "Korvalo ERROR 53 at line 100 on 04-02-1992 at 10:00:00\r\n");
  EXPECT_FALSE(sim.lineOpen);
  EXPECT_EQ(sim.openedSettings, "");
  EXPECT_EQ(sim.Received(), "");
  EXPECT_EQ(sim.Screen().At(2, 1).fg, 7);   // before the door's own colour
  EXPECT_EQ(sim.Screen().At(3, 1).fg, 13);  // the report in light magenta
}

TEST(RemoteStartUpTest, ArgumentLocalInAnyCaseIsALocalRun) {
  for (const char* arg : {"LOCAL", "local", "  Local"}) {
    SimPlatform sim;  // no KVL.CFG at all: it must not be read
    RunCall(sim, arg, [&](Door& d) {
      EXPECT_TRUE(d.call.LocalMode) << arg;
      EXPECT_EQ(d.config.BbsName, "Your Computer");
      EXPECT_EQ(d.caller.UserName, "SysOp");
      EXPECT_EQ(d.caller.ConnectText, "Local");
      EXPECT_EQ(d.out.ColorTable[12].remote, "\x1b[1;31;40m");
    });
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u) << arg;
    EXPECT_FALSE(sim.lineOpen);
  }
}

TEST(RemoteStartUpTest, PortThatWillNotOpenGoesToTheErrorHandler) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.openResult = fail::kDeviceIo;
  EXPECT_EQ(RunCall(
                sim, "KVL.CFG", [](Door&) { ADD_FAILURE() << "ran on"; }, Ending::kMayExit),
            CallOutcome::kFailed);
  EXPECT_EQ(LocalRows(sim, 1, 3),
            "Comm Port I/O Error\nPlease notify SYSOP: Pgm failure in Korvalo\n"
            "Error  57 in line  300\n");
  EXPECT_EQ(sim.files["DPERR.LOG"].substr(0, 29), "Korvalo ERROR 57 at line 300 ");
  EXPECT_EQ(sim.writes, 0);
}

}  // namespace
}  // namespace kvl::test
