// The accounts of a call: loading KVL.SCO, settling the caller's balance and
// saving it when the game ends, with other nodes saving in between.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "game/scores.h"
#include "scores/bulletins.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::LocalRows;
using test::SimPlatform;

struct Date {
  int month, day, year;
};

enum class Greeting { kNone, kNew, kBankrupt };

Greeting GreetingOn(SimPlatform& sim) {
  std::string screen = LocalRows(sim, 1, 23);
  bool fresh = screen.find("Since your account balance was $0") != std::string::npos;
  bool bankrupt = screen.find("Last time you played, you went bankrupt!") != std::string::npos;
  if (fresh && bankrupt) ADD_FAILURE() << "both greetings";
  return fresh ? Greeting::kNew : bankrupt ? Greeting::kBankrupt : Greeting::kNone;
}

// Starts the call (LOCAL, or a remote caller of that name), loads and settles,
// lets `between` act as another node would, ends the game at `endBalance` and saves.
struct Call {
  std::string caller = "SysOp";  // anything else is a remote caller
  std::function<void(SimPlatform&)> between = [](SimPlatform&) {};
  double endBalance = 5000;
};

struct Result {
  bool saved = false;
  Greeting greeting = Greeting::kNone;
  double settledBalance = 0;
  std::string fileAfterSettle;
  std::string fileBeforeSave;  // as another node left it
  std::string settledScreen;
  ScoreTable table;  // after the save
  CallOutcome outcome = CallOutcome::kEnded;
};

Result RunAccountCall(SimPlatform& sim, const Call& c) {
  std::string argument = "LOCAL";
  if (c.caller != "SysOp") {
    test::RemoteCaller rc;
    rc.name = c.caller;
    test::InstallRemote(sim, rc);
    argument = "KVL.CFG";
  }
  sim.Type("\r");  // the greeting's pause, when there is one
  Result r;
  r.outcome = test::RunCall(
      sim, argument,
      [&](Door& d) {
        Game g(d);
        LoadScores(g);
        SettleAccount(g);
        r.greeting = GreetingOn(sim);
        r.settledScreen = LocalRows(sim, 1, 23);
        r.settledBalance = g.state.AccountBalance;
        r.fileAfterSettle = sim.files["KVL.SCO"];
        c.between(sim);
        if (auto f = sim.files.find("KVL.SCO"); f != sim.files.end()) r.fileBeforeSave = f->second;
        g.state.AccountBalance = c.endBalance;
        SaveScores(g);
        r.table = g.scores;
        r.saved = true;
      },
      test::Ending::kMayExit);
  return r;
}

std::string Records(int count, const char* date, double top) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += "\"P" + std::to_string(i) + "\"," + std::to_string(static_cast<long>(top) - i) + ",\"" +
         date + "\"\r\n";
  return s;
}

TEST(CallAccountsTest, SettlesTheCallerAndSavesTheEndOfTheGame) {
  struct Case {
    const char* label;
    std::string file;
    Date today;
    std::string caller;
    Greeting greeting;
    double settled;
    double end;
    std::string saved;
  } cases[] = {
      {"header only: a new account, the header emptied",
       "\"Old\",7\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNew,
       5000,
       6000,
       "\"\",0\r\n\"SysOp\",6000,\"04-02-1992\"\r\n"},
      {"month change: record 1 becomes last month's, every account goes",
       "\"Zed\",1\r\n\"Ann\",9000,\"03-28-1992\"\r\n\"SysOp\",7000,\"03-20-1992\"\r\n",
       {4, 1, 1992},
       "SysOp",
       Greeting::kNew,
       5000,
       4000,
       "\"Ann\",9000\r\n\"SysOp\",4000,\"04-01-1992\"\r\n"},
      {"the same month of another year is no change",
       "\"Zed\",1\r\n\"Ann\",9000,\"04-10-1991\"\r\n\"SysOp\",7000,\"04-01-1991\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNone,
       7000,
       12000,
       "\"Zed\",1\r\n\"SysOp\",12000,\"04-02-1992\"\r\n\"Ann\",9000,\"04-10-1991\"\r\n"},
      {"bankrupt at 0",
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"SysOp\",0,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kBankrupt,
       5000,
       5000,
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"SysOp\",5000,\"04-02-1992\"\r\n"},
      {"bankrupt at -3,000",
       "\"\",0\r\n\"SysOp\",-3000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kBankrupt,
       5000,
       -500,
       "\"\",0\r\n\"SysOp\",-500,\"04-02-1992\"\r\n"},
      {"bankrupt at 0.5",
       "\"\",0\r\n\"SysOp\",0.5,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kBankrupt,
       5000,
       5000,
       "\"\",0\r\n\"SysOp\",5000,\"04-02-1992\"\r\n"},
      {"a balance of exactly 1 is no bankruptcy",
       "\"\",0\r\n\"SysOp\",1,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNone,
       1,
       1,
       "\"\",0\r\n\"SysOp\",1,\"04-02-1992\"\r\n"},
      {"two records with the caller's name: the later one counts",
       "\"\",0\r\n\"SysOp\",8000,\"04-01-1992\"\r\n\"Ann\",7000,\"04-01-1992\"\r\n"
       "\"SysOp\",3000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNone,
       3000,
       7500,
       "\"\",0\r\n\"SysOp\",8000,\"04-01-1992\"\r\n\"SysOp\",7500,\"04-02-1992\"\r\n"
       "\"Ann\",7000,\"04-01-1992\"\r\n"},
      {"9,000 / 5,000 / 5,000: the caller stays behind the older 5,000",
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"Bob\",5000,\"04-01-1992\"\r\n"
       "\"SysOp\",5000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNone,
       5000,
       5000,
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"Bob\",5000,\"04-01-1992\"\r\n"
       "\"SysOp\",5000,\"04-02-1992\"\r\n"},
      {"sysop and SysOp are two players",
       "\"\",0\r\n\"sysop\",9000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "SysOp",
       Greeting::kNew,
       5000,
       5000,
       "\"\",0\r\n\"sysop\",9000,\"04-01-1992\"\r\n\"SysOp\",5000,\"04-02-1992\"\r\n"},
      {"a double quote in the name is stored as an apostrophe",
       "\"\",0\r\n",
       {4, 2, 1992},
       "Joe \"Ace\" Smith",
       Greeting::kNew,
       5000,
       6000,
       "\"\",0\r\n\"Joe 'Ace' Smith\",6000,\"04-02-1992\"\r\n"},
      {"and found again under it",
       "\"\",0\r\n\"Joe 'Ace' Smith\",6000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "Joe \"Ace\" Smith",
       Greeting::kNone,
       6000,
       2000,
       "\"\",0\r\n\"Joe 'Ace' Smith\",2000,\"04-02-1992\"\r\n"},
      {"a 151st player is added",
       "\"\",0\r\n" + Records(150, "04-01-1992", 300000),
       {4, 2, 1992},
       "SysOp",
       Greeting::kNew,
       5000,
       5000,
       "\"\",0\r\n" + Records(150, "04-01-1992", 300000) + "\"SysOp\",5000,\"04-02-1992\"\r\n"},
      {"a file of more than 150 records is read and written whole",
       "\"\",0\r\n" + Records(180, "04-01-1992", 300000) + "\"SysOp\",100,\"04-01-1992\"\r\n" +
           Records(20, "04-01-1992", 50),
       {4, 2, 1992},
       "SysOp",
       Greeting::kNone,
       100,
       100,
       "\"\",0\r\n" + Records(180, "04-01-1992", 300000) + "\"SysOp\",100,\"04-02-1992\"\r\n" +
           Records(20, "04-01-1992", 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.SetClock(10, 0, 0, c.today.month, c.today.day, c.today.year);
    sim.files["KVL.SCO"] = c.file;
    Call call;
    call.caller = c.caller;
    call.endBalance = c.end;
    Result r = RunAccountCall(sim, call);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(r.greeting, c.greeting);
    EXPECT_EQ(r.settledBalance, c.settled);
    EXPECT_EQ(r.fileAfterSettle, c.file) << "the file changes only when the game ends";
    EXPECT_EQ(sim.files["KVL.SCO"], c.saved);
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
  }
}

TEST(CallAccountsTest, GreetingsAsShown) {
  SimPlatform sim;
  sim.files["KVL.SCO"] = "\"\",0\r\n";
  Result r = RunAccountCall(sim, Call{});
  EXPECT_EQ(r.settledScreen.substr(r.settledScreen.find("          Since")),
            "          Since your account balance was $0, one of three things\n"
            "          has happened.  A new month has started, you went bankrupt your\n"
            "          last time on, or this is your first time playing.  Either way,\n"
            "          the house will spot you $5,000 to use and/or lose.\n"
            "\n"
            "                    Your account balance is $5,000\n"
            "\n\n\n\n\n\n\n\n\n\nPress [ENTER] to continue...\n\n");

  SimPlatform bankrupt;
  bankrupt.files["KVL.SCO"] = "\"\",0\r\n\"SysOp\",-3000,\"04-01-1992\"\r\n";
  test::RemoteCaller rc;
  rc.name = "SysOp";
  test::InstallRemote(bankrupt, rc);
  bankrupt.CallerTypes("\r");
  test::RunCall(bankrupt, "KVL.CFG", [&](Door& d) {
    Game g(d);
    LoadScores(g);
    SettleAccount(g);
  });
  EXPECT_EQ(LocalRows(bankrupt, 10, 11),
            "                   Last time you played, you went bankrupt!\n"
            "                   You now have $5,000.  Play wisely!\n");
  EXPECT_NE(bankrupt.received.find("\x1b[10;20H\x1b[1;34;40mLast time you played, you went "
                                   "bankrupt!\r\n\x1b[11;20H\x1b[1;34;40mYou now have $"
                                   "\x1b[1;32;40m5,000\x1b[1;34;40m.  Play wisely!\x1b[1;32;40m"),
            std::string::npos);
}

// Other nodes share KVL.SCO: a save merges into the file as it stands.
TEST(CallAccountsTest, SaveMergesWhatOtherNodesSavedMeanwhile) {
  struct Case {
    const char* label;
    std::string file;
    Date today;
    std::string between;  // the file another node left; empty: it was deleted
    double advance;       // seconds of the call between load and save
    double end;
    std::string saved;
    int current;  // the caller's record after the save
  } cases[] = {
      {"another player saved",
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"Bob\",6000,\"04-02-1992\"\r\n",
       0,
       7000,
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"SysOp\",7000,\"04-02-1992\"\r\n"
       "\"Bob\",6000,\"04-02-1992\"\r\n",
       2},
      {"another node started the new month first",
       "\"\",0\r\n\"Ann\",9000,\"03-28-1992\"\r\n",
       {4, 1, 1992},
       "\"Ann\",9000\r\n\"Bob\",6000,\"04-01-1992\"\r\n",
       0,
       4000,
       "\"Ann\",9000\r\n\"Bob\",6000,\"04-01-1992\"\r\n\"SysOp\",4000,\"04-01-1992\"\r\n",
       2},
      {"the caller's own name saved meanwhile is updated, not doubled",
       "\"\",0\r\n",
       {4, 2, 1992},
       "\"\",0\r\n\"SysOp\",8000,\"04-02-1992\"\r\n\"Bob\",100,\"04-02-1992\"\r\n",
       0,
       50,
       "\"\",0\r\n\"Bob\",100,\"04-02-1992\"\r\n\"SysOp\",50,\"04-02-1992\"\r\n",
       2},
      {"the month ended during the call",
       "\"\",0\r\n\"Ann\",9000,\"03-28-1992\"\r\n\"SysOp\",3000,\"03-31-1992\"\r\n",
       {3, 31, 1992},
       "",  // unchanged, see below
       600,
       6000,
       "\"Ann\",9000\r\n\"SysOp\",6000,\"04-01-1992\"\r\n",
       1},
      {"KVL.SCO gone at save time: the table in memory is written",
       "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n",
       {4, 2, 1992},
       "<deleted>",
       0,
       9500,
       "\"\",0\r\n\"SysOp\",9500,\"04-02-1992\"\r\n\"Ann\",9000,\"04-01-1992\"\r\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.SetClock(23, 55, 0, c.today.month, c.today.day, c.today.year);
    sim.files["KVL.SCO"] = c.file;
    Call call;
    call.endBalance = c.end;
    call.between = [&](SimPlatform& s) {
      if (c.between == "<deleted>")
        s.files.erase("KVL.SCO");
      else if (!c.between.empty())
        s.files["KVL.SCO"] = c.between;
      s.mono += c.advance;
    };
    Result r = RunAccountCall(sim, call);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(sim.files["KVL.SCO"], c.saved);
    // The merged table is what the after-game listing and the bulletins show.
    EXPECT_EQ(ScoreFileText(r.table), c.saved);
    EXPECT_EQ(r.table.CurrentPlayer, c.current);
    EXPECT_EQ(r.table.records[r.table.CurrentPlayer - 1].PlayerName, "SysOp");
  }
}

TEST(CallAccountsTest, ScoreFileFailuresGoToTheErrorHandlerAndLeaveTheFile) {
  const std::string good = "\"\",0\r\n\"Ann\",9000,\"04-01-1992\"\r\n";
  struct Case {
    const char* label;
    std::string file;  // empty: no KVL.SCO at all
    std::function<void(SimPlatform&)> atSave;
    const char* code;
    const char* location;
    const char* message;  // the line of its own some codes have
  } cases[] = {
      {"missing at load", "", nullptr, "53", "400", "File not found\n"},
      {"record cut short", "\"\",0\r\n\"Ann\",9000", nullptr, "62", "410", ""},
      {"header cut short", "\"Ann\"", nullptr, "62", "410", ""},
      {"text where a number belongs", "\"\",0\r\n\"Ann\",\"9k\",\"04-01-1992\"\r\n", nullptr, "13",
       "410", ""},
      {"lock not had in time", good, [](SimPlatform& s) { s.lockFailure = 70; }, "70", "430",
       "Permission denied\n"},
      {"read refused at save time", good, [](SimPlatform& s) { s.readFailure["KVL.SCO"] = 57; },
       "57", "440", "Comm Port I/O Error\n"},
      {"garbled at save time, and no room to keep it aside", good,
       [](SimPlatform& s) {
         s.files["KVL.SCO"] = "\"\",zero\r\n";
         s.writeFailure["KVL.SCO.DAMAGED-04021992-100000"] = 61;
       },
       "13", "410", ""},
      {"disk full", good, [](SimPlatform& s) { s.writeFailure["KVL.SCO"] = 61; }, "61", "450", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    if (!c.file.empty()) sim.files["KVL.SCO"] = c.file;
    Call call;
    call.between = [&](SimPlatform& s) {
      if (c.atSave) c.atSave(s);
    };
    Result r = RunAccountCall(sim, call);
    EXPECT_EQ(r.outcome, CallOutcome::kFailed);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(sim.files["DPERR.LOG"], std::string("Korvalo ERROR ") + c.code + " at line " +
                                          c.location + " on 04-02-1992 at 10:00:00\r\n");
    if (c.file.empty()) {
      EXPECT_EQ(sim.files.count("KVL.SCO"), 0u) << "the door never creates KVL.SCO";
    } else {
      EXPECT_EQ(sim.files["KVL.SCO"], c.atSave ? r.fileBeforeSave : c.file);
    }
    std::string screen = LocalRows(sim, 1, 23);
    EXPECT_NE(screen.find(std::string(c.message) +
                          "Please notify SYSOP: Pgm failure in Korvalo\nError  " + c.code +
                          " in line  " + c.location +
                          "\n\n\xAE Closing Door and Returning to your BBS -- Please Wait \xAF\n"),
              std::string::npos)
        << screen;
  }
}

TEST(CallAccountsTest, ScoreFileDamagedDuringTheCallIsKeptAsideAndTheGameSaved) {
  // Cut or garbled while the caller played: the table in memory is saved with the
  // caller's record, the damaged text kept under a name that says so, the fault logged.
  const std::string loaded = "\"Zed\",100\r\n\"Ann\",9000,\"04-01-1992\"\r\n";
  struct Case {
    const char* label;
    std::string damaged;
    const char* code;
  } cases[] = {
      {"cut short", "\"Zed\",100\r\n\"Ann\",90", "62"},
      {"garbled", "\"Zed\",100\r\n\"Ann\",9000,\"04-01-1992\"\r\n\"Bob\",x", "13"},
      {"emptied", "", "62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.files["KVL.SCO"] = loaded;
    Call call;
    call.endBalance = 12000;
    call.between = [&](SimPlatform& s) {
      s.files["KVL.SCO"] = c.damaged;
      s.mono += 75;
    };
    Result r = RunAccountCall(sim, call);
    EXPECT_EQ(r.outcome, CallOutcome::kFinished);
    ASSERT_TRUE(r.saved);
    EXPECT_EQ(sim.files["KVL.SCO"],
              "\"Zed\",100\r\n\"SysOp\",12000,\"04-02-1992\"\r\n\"Ann\",9000,\"04-01-1992\"\r\n");
    EXPECT_EQ(ScoreFileText(r.table), sim.files["KVL.SCO"]);
    EXPECT_EQ(sim.files["KVL.SCO.DAMAGED-04021992-100115"], c.damaged);
    EXPECT_EQ(sim.files["DPERR.LOG"], std::string("Korvalo ERROR ") + c.code +
                                          " at line 410 on 04-02-1992 at 10:01:15\r\n");
  }
}

TEST(CallAccountsTest, SaveWaitsUpToAMinuteForAnotherNodesLock) {
  // A paused node or a slow network file system may hold the lock for a while.
  struct Case {
    double held;
    bool saved;
  } cases[] = {{0, true}, {6, true}, {30, true}, {60, true}, {61, false}, {600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    SimPlatform sim;
    sim.files["KVL.SCO"] = "\"\",0\r\n";
    Call call;
    call.endBalance = 7000;
    call.between = [&](SimPlatform& s) { s.lockHeldSeconds = c.held; };
    Result r = RunAccountCall(sim, call);
    EXPECT_EQ(r.saved, c.saved);
    if (c.saved) {
      EXPECT_EQ(sim.files["KVL.SCO"], "\"\",0\r\n\"SysOp\",7000,\"04-02-1992\"\r\n");
      EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
    } else {
      EXPECT_EQ(sim.files["KVL.SCO"], "\"\",0\r\n");
      EXPECT_EQ(sim.files["DPERR.LOG"],
                "Korvalo ERROR 70 at line 430 on 04-02-1992 at 10:01:00\r\n");
    }
  }
}

TEST(CallAccountsTest, AFailureASignalToEndTheCallCausedEndsItAsALostCarrier) {
  // SIGHUP while the save waits for the lock, or while a file operation is under way.
  struct Case {
    const char* label;
    std::function<void(SimPlatform&)> atSave;
  } cases[] = {
      {"the lock wait given up", [](SimPlatform& s) { s.lockFailure = 24; }},
      {"the read at save time cut short",
       [](SimPlatform& s) { s.readFailure["KVL.SCO"] = fail::kDeviceIo; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.files["KVL.SCO"] = "\"\",0\r\n";
    Call call;
    call.between = [&](SimPlatform& s) {
      c.atSave(s);
      s.whenLocking = [&s] { s.hangup = true; };
    };
    Result r = RunAccountCall(sim, call);
    EXPECT_EQ(r.outcome, CallOutcome::kEnded);
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
    EXPECT_EQ(sim.files["KVL.SCO"], "\"\",0\r\n");
    EXPECT_NE(LocalRows(sim, 1, 23).find("Carrier Dropped"), std::string::npos);
  }
}

// The bulletins are written from the table as saved, another node's record merged in,
// never from the copy the call loaded.
TEST(CallAccountsTest, BulletinsShowTheMergedTable) {
  SimPlatform sim;
  sim.SetClock(12, 0, 0, 4, 2, 1992);
  sim.files["KVL.SCO"] = "\"Zed\",1\r\n\"Ann\",9000,\"04-01-1992\"\r\n";
  test::RemoteCaller rc;
  rc.colorBulletin = "C:\\BULL\\B1.SCR";
  rc.plainBulletin = "C:\\BULL\\B1.BBS";
  test::InstallRemote(sim, rc);
  sim.Type("\r");  // the new account's greeting
  bool saved = false;
  test::RunCall(sim, "KVL.CFG", [&](Door& d) {
    Game g(d);
    LoadScores(g);
    SettleAccount(g);
    sim.files["KVL.SCO"] += "\"Bob\",6000,\"04-02-1992\"\r\n";  // another node's save
    g.state.AccountBalance = 7000;
    SaveScores(g);
    saved = true;
  });
  ASSERT_TRUE(saved);
  ScoreTable merged;
  ASSERT_EQ(ReadScoreText(sim.files["KVL.SCO"], merged), 0);
  ASSERT_EQ(FindRecord(merged, "Bob"), 3) << sim.files["KVL.SCO"];
  ASSERT_EQ(FindRecord(merged, "Jane Caller"), 2);
  const BulletinTexts want = FormatBulletins(merged);
  EXPECT_EQ(sim.files["C:\\BULL\\B1.SCR"], want.color);
  EXPECT_EQ(sim.files["C:\\BULL\\B1.BBS"], want.plain);
}

TEST(CallAccountsTest, RemoteCallReadsTheBulletinPathsAgain) {
  SimPlatform sim;
  sim.files["KVL.SCO"] = "\"\",0\r\n\"Jane Caller\",7000,\"04-01-1992\"\r\n";
  test::RemoteCaller rc;
  rc.colorBulletin = "C:\\BULL\\B1.SCR";
  rc.plainBulletin = "C:\\BULL\\B1.BBS";
  test::InstallRemote(sim, rc);
  DoorConfig seen;
  test::RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        Game g(d);
        LoadScores(g);
        seen = d.config;
      },
      test::Ending::kMayExit);
  EXPECT_EQ(seen.ColorBulletinPath, "C:\\BULL\\B1.SCR");
  EXPECT_EQ(seen.PlainBulletinPath, "C:\\BULL\\B1.BBS");

  // A configuration file gone since start-up is a failure of the second reading.
  SimPlatform gone;
  gone.files["KVL.SCO"] = "\"\",0\r\n";
  test::InstallRemote(gone, rc);
  test::RunCall(
      gone, "KVL.CFG",
      [&](Door& d) {
        Game g(d);
        gone.files.erase("KVL.CFG");
        LoadScores(g);
      },
      test::Ending::kMayExit);
  EXPECT_EQ(gone.files["DPERR.LOG"], "Korvalo ERROR 53 at line 420 on 04-02-1992 at 10:00:00\r\n");
}

}  // namespace
}  // namespace kvl
