// Monthly standings shared between boards over binkd's file boxes, run in the door
// folder: `kvlleague init|key|link|export|import|hub`.
#include <cstdio>
#include <string>
#include <vector>

#include "apps/version.h"
#include "league/posix/tool.h"

namespace {

const char kUsage[] =
    "usage: kvlleague init --league NAME --board NAME --address ZONE:NET/NODE [--hub]\n"
    "                      [--color-bulletin FILE] [--plain-bulletin FILE]\n"
    "       kvlleague key\n"
    "       kvlleague link ADDRESS --out DIR --in DIR --key PUBLIC_KEY\n"
    "       kvlleague export | import | hub\n"
    "Run in the door folder; see kvlleague(8).\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvl::league;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  std::string command = args[0];
  if (HelpOrVersion(command, kUsage, "kvlleague")) return 0;
  const std::string folder = ".";
  if (command == "init" || command == "link") {
    LeagueConfig c;
    Link link;
    std::string key;
    bool hub = false;
    std::size_t i = 1;
    if (command == "link") {
      if (args.size() < 2) return Usage();
      link.address = args[1];
      i = 2;
    }
    for (; i < args.size(); ++i) {
      std::string a = args[i];
      if (command == "init" && a == "--hub") {
        hub = true;
        continue;
      }
      if (i + 1 >= args.size()) return Usage();
      std::string v = args[++i];
      if (command == "init" && a == "--league")
        c.league = v;
      else if (command == "init" && a == "--board")
        c.board = v;
      else if (command == "init" && a == "--address")
        c.address = v;
      else if (command == "init" && a == "--color-bulletin")
        c.colorBulletin = v;
      else if (command == "init" && a == "--plain-bulletin")
        c.plainBulletin = v;
      else if (command == "link" && a == "--out")
        link.out = v;
      else if (command == "link" && a == "--in")
        link.in = v;
      else if (command == "link" && a == "--key")
        key = v;
      else
        return Usage();
    }
    if (command == "init") {
      if (c.league.empty() || c.board.empty() || c.address.empty()) return Usage();
      c.hub = hub;
      return InitLeague(folder, c);
    }
    if (link.out.empty() || link.in.empty() || key.empty()) return Usage();
    return LinkBoard(folder, link, key);
  }
  if (args.size() != 1) return Usage();
  if (command == "key") return PrintKey(folder);
  if (command == "export") return ExportTables(folder);
  if (command == "import") return ImportPackets(folder);
  if (command == "hub") return SendLeagueTable(folder);
  return Usage();
}
