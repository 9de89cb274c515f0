#include "door/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kvl {
namespace {

using Action = CommandLine::Action;

TEST(OptionsTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string argument, dropFile, node;
    std::optional<CallerMode> mode;
  };
  const Case cases[] = {
      {{}, Action::kRun, "", "", "", std::nullopt},  // today's empty command line
      {{"KVL.CFG"}, Action::kRun, "KVL.CFG", "", "", std::nullopt},
      {{"local"}, Action::kRun, "local", "", "", std::nullopt},
      // Words that are no options stay one command tail, as the DOS door got it.
      {{"my", "door.cfg"}, Action::kRun, "my door.cfg", "", "", std::nullopt},
      {{"KVL.CFG", "-d", "/sbbs/node3/DOOR32.SYS"},
       Action::kRun,
       "KVL.CFG",
       "/sbbs/node3/DOOR32.SYS",
       "",
       std::nullopt},
      {{"KVL.CFG", "-dC:\\BBS\\DOOR.SYS"},
       Action::kRun,
       "KVL.CFG",
       "C:\\BBS\\DOOR.SYS",
       "",
       std::nullopt},
      {{"KVL.CFG", "--drop-file=/x/DOOR.SYS"},
       Action::kRun,
       "KVL.CFG",
       "/x/DOOR.SYS",
       "",
       std::nullopt},
      {{"KVL.CFG", "--drop-file", "/x/DOOR.SYS"},
       Action::kRun,
       "KVL.CFG",
       "/x/DOOR.SYS",
       "",
       std::nullopt},
      {{"KVL.CFG", "-n", "2"}, Action::kRun, "KVL.CFG", "", "2", std::nullopt},
      {{"KVL.CFG", "-n12"}, Action::kRun, "KVL.CFG", "", "12", std::nullopt},
      {{"KVL.CFG", "--node=007"}, Action::kRun, "KVL.CFG", "", "007", std::nullopt},
      {{"KVL.CFG", "--caller=utf8"}, Action::kRun, "KVL.CFG", "", "", CallerMode::kUtf8},
      {{"KVL.CFG", "--caller", "CP437"}, Action::kRun, "KVL.CFG", "", "", CallerMode::kCp437},
      {{"KVL.CFG", "-c", "auto"}, Action::kRun, "KVL.CFG", "", "", CallerMode::kAuto},
      {{"KVL.CFG", "-cUTF-8"}, Action::kRun, "KVL.CFG", "", "", CallerMode::kUtf8},
      // Options before the file, all three together, the last of a repeated one.
      {{"-n", "1", "KVL.CFG", "-d", "D.SYS", "-c", "cp437", "-n", "4"},
       Action::kRun,
       "KVL.CFG",
       "D.SYS",
       "4",
       CallerMode::kCp437},
      {{"LOCAL", "-n", "3", "--caller=utf8"}, Action::kRun, "LOCAL", "", "3", CallerMode::kUtf8},
      {{"--", "-odd.cfg"}, Action::kRun, "-odd.cfg", "", "", std::nullopt},
      {{"--help"}, Action::kHelp, "", "", "", std::nullopt},
      {{"KVL.CFG", "-h"}, Action::kHelp, "", "", "", std::nullopt},
      {{"--version"}, Action::kVersion, "", "", "", std::nullopt},
      {{"KVL.CFG", "-x"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "--nodes=1"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "-d"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "-n"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "--caller"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "--drop-file="}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "-n", "../2"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "-n", "one"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "-n", "123456"}, Action::kUsage, "", "", "", std::nullopt},
      {{"KVL.CFG", "--caller=latin1"}, Action::kUsage, "", "", "", std::nullopt},
      {{"-n", "1"}, Action::kUsage, "", "", "", std::nullopt},  // no file to apply it to
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += "[" + a + "]";
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action) << what;
    if (c.action == Action::kUsage) {
      EXPECT_FALSE(cl.error.empty()) << what;
      continue;
    }
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(cl.argument, c.argument) << what;
    EXPECT_EQ(cl.options.dropFile, c.dropFile) << what;
    EXPECT_EQ(cl.options.node, c.node) << what;
    EXPECT_EQ(cl.options.callerMode, c.mode) << what;
    EXPECT_FALSE(cl.options.webSocket) << what;
  }
  // --websocket, as kvlhost passes it for its web port, takes no value.
  const CommandLine web = ParseCommandLine({"KVL.CFG", "-n", "1", "--caller=utf8", "--websocket"});
  EXPECT_EQ(web.action, Action::kRun);
  EXPECT_TRUE(web.options.webSocket);
  EXPECT_EQ(web.options.callerMode, CallerMode::kUtf8);
  EXPECT_EQ(ParseCommandLine({"KVL.CFG", "--websocket=1"}).action, Action::kUsage);
  EXPECT_EQ(ParseCommandLine({"--websocket"}).action, Action::kUsage);  // no file
}

TEST(OptionsTest, UsageIsOneLineNamingTheFault) {
  const CommandLine cl = ParseCommandLine({"KVL.CFG", "-q"});
  const std::string line = UsageLine(cl.error);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.rfind("kvl: unknown option -q; usage: kvl KVL.CFG", 0), 0u) << line;
  EXPECT_NE(ParseCommandLine({"KVL.CFG", "-n"}).error.find("-n"), std::string::npos);
}

TEST(OptionsTest, NodeInPaths) {
  struct Case {
    const char *line, *node, *expected;
  };
  const Case cases[] = {
      {"/sbbs/node{node}/DOOR.SYS", "2", "/sbbs/node2/DOOR.SYS"},
      {"C:\\SBBS\\NODE{NODE}\\DOOR.SYS", "12", "C:\\SBBS\\NODE12\\DOOR.SYS"},  // as kvlsetup writes
      {"/bull/{Node}/B{node}.SCR", "3", "/bull/3/B3.SCR"},
      {"/sbbs/node{node}/DOOR.SYS", "", "/sbbs/node{node}/DOOR.SYS"},  // no -n: left alone
      {"/sbbs/node1/DOOR.SYS", "5", "/sbbs/node1/DOOR.SYS"},
      {"{node", "5", "{node"},
      {"", "5", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithNode(c.line, c.node), c.expected) << c.line;
}

}  // namespace
}  // namespace kvl
