// Start-up from a DOOR32.SYS: the line the BBS left open is opened by its
// handle, never a port; a handle that is no line goes to the error handler.
#include <gtest/gtest.h>

#include "door/output.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

using Kind = Platform::HandleKind;

// KVL.CFG of `kind` naming `dropPath`, and the DOOR32.SYS there (bare LF ends).
void InstallDoor32(SimPlatform& sim, const std::string& dropPath, const std::string& commType,
                   const std::string& handle, const std::string& baud = "38400",
                   const std::string& emulation = "1", const std::string& kind = "2") {
  InstallRemote(sim, {.bbsKind = kind});
  std::string& cfg = sim.files["KVL.CFG"];
  cfg.replace(cfg.find("DOOR.SYS"), 8, dropPath);
  sim.files.erase("DOOR.SYS");
  sim.files[dropPath] = commType + "\n" + handle + "\n" + baud +
                        "\nSynchronet BBS 3.19b\n12\nJane Caller\njcaller\n50\n59\n" + emulation +
                        "\n3\n";
}

TEST(Door32StartUpTest, TheLineIsTheHandleTheBbsNamed) {
  struct Case {
    const char *path, *commType, *handle, *baud, *emulation, *kind;
    Kind lineKind;
    const char* connect;
    bool ansi;
  } cases[] = {
      {"DOOR32.SYS", "2", "5", "38400", "1", "2", Kind::kTelnet, "Telnet", true},
      {"door32.sys", "2", "0", "19200", "0", "2", Kind::kTelnet, "Telnet", false},
      {"DOOR32.SYS", "1", "4", "2400", "2", "2", Kind::kSerial, "2400", true},
      {"DOOR32.SYS", "1", "4", "115200", "1", "2", Kind::kSerial, "115200", true},
      // Line 1 of KVL.CFG picks the title line, not the layout.
      {"DOOR32.SYS", "2", "7", "38400", "1", "1", Kind::kTelnet, "Telnet", true},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallDoor32(sim, c.path, c.commType, c.handle, c.baud, c.emulation, c.kind);
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      EXPECT_FALSE(d.call.LocalMode);
      EXPECT_TRUE(sim.lineOpen);
      EXPECT_EQ(sim.openedHandle, std::stoi(c.handle));
      EXPECT_EQ(sim.openedKind, c.lineKind);
      EXPECT_EQ(sim.openedSettings, "");  // no port was opened
      EXPECT_EQ(sim.biosWrites, 0);       // and no COM2 fix-up
      EXPECT_EQ(d.caller.UserName, "Jane Caller");
      EXPECT_EQ(d.caller.MinutesLeft, "59");
      EXPECT_EQ(d.caller.ConnectText, c.connect);
      EXPECT_EQ(d.call.CallEnd - d.call.CallStart, 58 * 60);
      sim.Received().clear();
      SetColor(d, 12, "x");
      EXPECT_EQ(sim.Received(), c.ansi ? "\x1b[1;31;40mx" : "x") << c.emulation;
    });
  }
}

TEST(Door32StartUpTest, CommTypeZeroIsALocalRun) {
  SimPlatform sim;
  InstallDoor32(sim, "DOOR32.SYS", "0", "0");
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    EXPECT_TRUE(d.call.LocalMode);
    EXPECT_EQ(d.caller.ConnectText, "Local");
    EXPECT_EQ(d.caller.UserName, "Jane Caller");
    EXPECT_FALSE(sim.lineOpen);
    EXPECT_EQ(sim.openedHandle, -1);
  });
}

TEST(Door32StartUpTest, AHandleThatIsNoLineFailsWithCode52) {
  const std::string log = "Korvalo ERROR 52 at line 210 on 04-02-1992 at 10:00:00\r\n";
  for (const char* handle : {"", "socket", "-1"}) {
    SimPlatform sim;
    InstallDoor32(sim, "DOOR32.SYS", "2", handle);
    EXPECT_EQ(RunCall(
                  sim, "KVL.CFG", [](Door&) { FAIL() << "the call went on"; }, Ending::kMayExit),
              CallOutcome::kFailed);
    EXPECT_EQ(sim.openedHandle, -1) << handle;  // nothing was opened: not a port either
    EXPECT_EQ(sim.openedSettings, "") << handle;
    EXPECT_FALSE(sim.lineOpen);
    EXPECT_EQ(sim.files["DPERR.LOG"], log) << handle;
  }
  // A number that the platform finds is no open line of that kind.
  SimPlatform sim;
  InstallDoor32(sim, "DOOR32.SYS", "2", "9");
  sim.openResult = fail::kBadFileNameOrNumber;
  EXPECT_EQ(RunCall(
                sim, "KVL.CFG", [](Door&) { FAIL() << "the call went on"; }, Ending::kMayExit),
            CallOutcome::kFailed);
  EXPECT_EQ(sim.openedHandle, 9);
  EXPECT_EQ(sim.files["DPERR.LOG"], log);
}

}  // namespace
}  // namespace kvl::test
