// The month's scores outside a call: `kvlscores [-C FOLDER] list|export|reset|remove|check`.
// Every change goes through the door's own lock and replace (scores/posix/store.h).
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apps/version.h"
#include "door/config.h"
#include "platform/cp437.h"
#include "platform/fail.h"
#include "platform/posix/dospath.h"
#include "platform/posix/files.h"
#include "platform/text.h"
#include "scores/bulletins.h"
#include "scores/posix/store.h"
#include "scores/scores.h"

namespace {

using kvl::ScoreTable;

const char kUsage[] =
    "Usage: kvlscores [-C FOLDER] COMMAND     in the door folder (or FOLDER)\n"
    "  list [--month YYYY-MM]     the month's table as text; --month: one kept by reset\n"
    "  export --csv|--json [--month YYYY-MM]\n"
    "                             the table for a web page or a script (UTF-8)\n"
    "  reset                      a new month's empty table; the old one kept as\n"
    "                             KVL.SCO.YYYY-MM beside it\n"
    "  remove NAME                takes the player NAME (letter case counts) off the table\n"
    "  check                      reads KVL.SCO as the door does and says what is wrong\n"
    "  --help, --version\n"
    "Status: 0 done, 1 a failure or a fault found, 2 a wrong command line. See kvlscores(8).\n";

struct Args {
  std::string folder = ".", command, month, name;
  bool csv = false, json = false;
};

int Usage(const std::string& what) {
  std::fprintf(stderr, "kvlscores: %s\n%s", what.c_str(), kUsage);
  return 2;
}

std::string FilePath(const Args& a, const std::string& name) {
  return a.folder == "." ? name : a.folder + "/" + name;
}

// What the system said, or the code's own text.
int Failed(const std::string& path, int code, int err) {
  std::fprintf(stderr, "kvlscores: %s: %s (code %d)\n", path.c_str(),
               err != 0 ? std::strerror(err) : kvl::FailureText(code).c_str(), code);
  return 1;
}

// "YYYY-MM" of a MM-DD-YYYY date; empty for anything else.
std::string MonthLabel(const std::string& date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return "";
  return date.substr(6, 4) + "-" + date.substr(0, 2);
}

bool IsMonth(const std::string& m) {
  if (m.size() != 7 || m[4] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6})
    if (m[i] < '0' || m[i] > '9') return false;
  return true;
}

std::string Today() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

std::string TableMonth(const ScoreTable& t) {
  return t.records.empty() ? "" : MonthLabel(t.records[0].LastPlayed);
}

// The table of KVL.SCO, or of the copy of `month` that reset kept.
int ReadTable(const Args& a, ScoreTable& t) {
  errno = 0;
  if (a.month.empty()) {
    int code = kvl::LoadScoreFile(a.folder, t);
    return code == 0 ? 0 : Failed(FilePath(a, kvl::kScoreFile), code, errno);
  }
  const std::string path = FilePath(a, std::string(kvl::kScoreFile) + "." + a.month);
  std::string text;
  int code = kvl::ReadWholeFile(path, text);
  if (code == 0) code = kvl::ReadScoreText(text, t);
  return code == 0 ? 0 : Failed(path, code, errno);
}

// One line of a bulletin, CP437 bytes, as UTF-8.
std::string Shown(const std::string& cp437) { return kvl::Cp437ToUtf8(cp437); }

int List(const Args& a) {
  ScoreTable t;
  if (int c = ReadTable(a, t)) return c;
  // The plain bulletin is the table as callers read it: shown line by line.
  std::string plain = kvl::FormatBulletins(t).plain;
  std::size_t from = plain.find_first_not_of("\f\r\n");
  while (from < plain.size()) {
    std::size_t end = plain.find("\r\n", from);
    if (end == std::string::npos) end = plain.size();
    std::printf("%s\n", Shown(plain.substr(from, end - from)).c_str());
    from = end + 2;
  }
  return 0;
}

std::string Balance(double x) {
  char text[64];
  std::snprintf(text, sizeof text, x == static_cast<long long>(x) ? "%.0f" : "%.2f", x);
  return text;
}

std::string Csv(const std::string& field) {
  std::string out = "\"";
  for (char c : Shown(field)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Json(const std::string& field) {
  std::string out = "\"";
  for (char c : Shown(field)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int Export(const Args& a) {
  ScoreTable t;
  if (int c = ReadTable(a, t)) return c;
  if (a.csv) {
    std::printf("rank,name,balance,last_played\r\n");
    for (int i = 0; i < t.RecordCount(); ++i) {
      const kvl::PlayerRecord& r = t.records[i];
      std::printf("%d,%s,%s,%s\r\n", i + 1, Csv(r.PlayerName).c_str(), Balance(r.Score).c_str(),
                  Csv(r.LastPlayed).c_str());
    }
    return 0;
  }
  std::string out = "{\"month\": " + (TableMonth(t).empty() ? "null" : Json(TableMonth(t))) +
                    ", \"last_month\": {\"name\": " + Json(t.LastMonthName) +
                    ", \"balance\": " + Balance(t.LastMonthScore) + "}, \"players\": [";
  for (int i = 0; i < t.RecordCount(); ++i) {
    const kvl::PlayerRecord& r = t.records[i];
    out += std::string(i ? ", " : "") + "{\"rank\": " + std::to_string(i + 1) +
           ", \"name\": " + Json(r.PlayerName) + ", \"balance\": " + Balance(r.Score) +
           ", \"last_played\": " + Json(r.LastPlayed) + "}";
  }
  std::printf("%s]}\n", out.c_str());
  return 0;
}

// The bulletins KVL.CFG names on lines 7 and 8, from the table the file now holds, written
// under the lock as a saving node writes them. A path with {node} is one node's: its next
// save writes it. False when one could not be written (told on standard error).
bool WriteBulletins(const Args& a, const ScoreTable& t) {
  std::string config;
  if (kvl::ReadWholeFile(FilePath(a, "KVL.CFG"), config) != 0) return true;  // no BBS's bulletins
  std::vector<std::string> lines = kvl::SplitLines(config);
  if (lines.size() < 8 || lines[6].empty()) return true;
  const kvl::BulletinTexts texts = kvl::FormatBulletins(t);
  bool ok = true;
  for (const auto& [line, text] : {std::pair{lines[6], &texts.color}, {lines[7], &texts.plain}}) {
    if (kvl::UpperCase(line).find("{NODE}") != std::string::npos) {
      std::printf("%s names a node's folder: its next saved game writes it\n", line.c_str());
      continue;
    }
    errno = 0;
    int code = 0;
    std::string path = kvl::ResolvePath(line, true, code);
    if (code == 0) code = kvl::ReplaceWholeFile(path, *text);
    if (code != 0) {
      Failed(line, code, errno);
      ok = false;
    }
  }
  return ok;
}

// Said once when a node holds the lock: the change waits for its save, as a node does.
bool SayWaiting() {
  static bool said = false;
  if (!said) std::fputs("kvlscores: a node is saving; waiting for KVL.SCO.LCK...\n", stderr);
  said = true;
  return false;
}

int Reset(const Args& a) {
  std::string kept;
  bool bulletins = true;
  errno = 0;
  int code = kvl::WithScoreFileLocked(
      a.folder,
      [&](const std::string& path) {
        std::string text;
        int read = kvl::ReadWholeFile(path, text);
        if (read != 0 && read != kvl::fail::kFileNotFound) return read;
        ScoreTable t;
        const bool damaged = read == 0 && kvl::ReadScoreText(text, t) != 0;
        if (read == 0) {
          // The bytes as they were, a damaged file too, under the month they belong to.
          std::string month =
              damaged || TableMonth(t).empty() ? MonthLabel(Today()) : TableMonth(t);
          kept = path + "." + month;
          for (int n = 2; access(kept.c_str(), F_OK) == 0; ++n)
            kept = path + "." + month + "-" + std::to_string(n);
          if (int c = kvl::ReplaceWholeFile(kept, text)) return c;
        }
        // Empty, header too: the door's first save of a table without players clears
        // last month's high scorer anyway.
        if (int c = kvl::ReplaceWholeFile(path, kvl::ScoreFileText(ScoreTable{}))) return c;
        bulletins = WriteBulletins(a, ScoreTable{});
        return 0;
      },
      SayWaiting);
  if (code != 0) return Failed(FilePath(a, kvl::kScoreFile), code, errno);
  if (kept.empty())
    std::printf("KVL.SCO: a new empty table (there was no table to keep)\n");
  else
    std::printf("KVL.SCO: a new month's empty table; the old one is kept as %s\n", kept.c_str());
  return bulletins ? 0 : 1;
}

constexpr int kNoSuchPlayer = -1;

int Remove(const Args& a) {
  int removed = 0;
  bool bulletins = true;
  errno = 0;
  int code = kvl::UpdateScoreFile(
      a.folder,
      [&](ScoreTable& t) {
        std::erase_if(t.records, [&](const kvl::PlayerRecord& r) {
          bool same = kvl::SameStoredName(r.PlayerName, a.name);
          removed += same;
          return same;
        });
        return removed ? 0 : kNoSuchPlayer;
      },
      SayWaiting, [&](const ScoreTable& t) { bulletins = WriteBulletins(a, t); });
  if (code == kNoSuchPlayer) {
    std::fprintf(stderr, "kvlscores: no player named \"%s\" in KVL.SCO\n", a.name.c_str());
    return 1;
  }
  if (code != 0) return Failed(FilePath(a, kvl::kScoreFile), code, errno);
  std::printf("KVL.SCO: %s removed\n", Shown(kvl::StoredName(a.name)).c_str());
  return bulletins ? 0 : 1;
}

int Check(const Args& a) {
  ScoreTable t;
  int line = 0;
  std::string text;
  errno = 0;
  const int code = kvl::LoadScoreFile(a.folder, t, &line, &text);
  const std::string file = FilePath(a, kvl::kScoreFile);
  const std::string fix = "; `kvlscores reset` writes a new empty table (a damaged file is kept)";
  auto fault = [&](const std::string& where, const std::string& what, int location) {
    std::printf("%s%s: %s: every call ends with Error %d in line %d%s\n", file.c_str(),
                where.c_str(), what.c_str(), code, location, fix.c_str());
    return 1;
  };
  if (code == kvl::fail::kFileNotFound) return fault("", "missing", 400);
  if (code == kvl::fail::kInputPastEnd &&
      text.find_first_not_of(" \t\r\n\x1a") == std::string::npos)
    return fault("", "empty (an empty table still has its first line, as reset writes it)", 410);
  if (code == kvl::fail::kInputPastEnd)
    return fault(" line " + std::to_string(line), "cut short: the file ends inside a record", 410);
  if (code == kvl::fail::kTypeMismatch)
    return fault(" line " + std::to_string(line),
                 "garbled: a field that is no number where a balance belongs, or something "
                 "after a closing quote",
                 410);
  if (code != 0) return fault("", kvl::FailureText(code) + " (" + std::strerror(errno) + ")", 400);
  int faults = 0;
  for (int i = 0; i < t.RecordCount(); ++i)
    if (MonthLabel(t.records[i].LastPlayed).empty()) {
      std::printf("%s: record %d (%s): the date \"%s\" is not MM-DD-YYYY%s\n", file.c_str(), i + 1,
                  Shown(t.records[i].PlayerName).c_str(), Shown(t.records[i].LastPlayed).c_str(),
                  i == 0 ? ": the door takes the table for another month's" : "");
      ++faults;
    }
  const std::string month = TableMonth(t);
  std::printf("%s: %d players%s%s\n", file.c_str(), t.RecordCount(),
              month.empty() ? "" : (", played in " + month).c_str(),
              !month.empty() && month != MonthLabel(Today())
                  ? "; a month that has ended: the next save starts a new one"
                  : "");
  return faults ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Args a;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (HelpOrVersion(w, kUsage, "kvlscores")) return 0;
    bool hasValue = i + 1 < args.size();
    if (w == "-C" || w == "--month") {
      if (!hasValue) return Usage(w + " needs a value");
      (w == "-C" ? a.folder : a.month) = args[++i];
    } else if (w == "--csv") {
      a.csv = true;
    } else if (w == "--json") {
      a.json = true;
    } else if (!w.empty() && w[0] == '-') {
      return Usage("unknown option " + w);
    } else {
      words.push_back(w);
    }
  }
  if (words.empty()) return Usage("no command given");
  a.command = words[0];
  if (a.command == "remove" && words.size() == 2) a.name = words[1];
  if (a.command == "remove" ? words.size() != 2 : words.size() != 1)
    return Usage("wrong number of words for " + a.command);
  const bool monthTaken = a.command == "list" || a.command == "export";
  if (!a.month.empty() && (!monthTaken || !IsMonth(a.month)))
    return Usage("--month takes YYYY-MM, with list or export");
  if ((a.csv || a.json) != (a.command == "export") || (a.csv && a.json))
    return Usage("export takes one of --csv and --json, and only export");
  if (a.command == "list") return List(a);
  if (a.command == "export") return Export(a);
  if (a.command == "reset") return Reset(a);
  if (a.command == "remove") return Remove(a);
  if (a.command == "check") return Check(a);
  return Usage("unknown command " + a.command);
}
