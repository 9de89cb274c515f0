/*
 * Runs the league commands on a door folder: setting up a board, linking it, sending tables and
 * importing those of others. Sending and importing share one path: take the folder's lock, load
 * the configuration and the standings, work on the standings in memory, then save them with both
 * bulletins. Sending saves before any packet goes into a box, and importing saves before it files
 * the packets it took, so a crash between the two cannot reuse or lose a sequence. Helpers print
 * their reason through Say and return 1, which the commands pass up as the exit status.
 */
#include "league/posix/tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "league/standings.h"
#include "platform/posix/files.h"
#include "scores/posix/store.h"

namespace kvl::league {

namespace {

constexpr double kToolLockSeconds = 60;
// What UpdateScoreFile is told so that it only reads: KVL.SCO is left as it is.
constexpr int kOnlyRead = -1;

// A name that starts with a slash is a full path and ignores the folder; with an empty folder the
// name stays relative to the working directory. So "/door" and "LEAGUE.DAT" give
// "/door/LEAGUE.DAT", while "/var/box" comes back unchanged.
std::string In(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder.empty() ? name : folder + "/" + name;
}

// Returns 1 so that a caller can report and fail in one statement.
int Say(const std::string& text) {
  std::fprintf(stderr, "kvlleague: %s\n", text.c_str());
  return 1;
}

// Text from outside (a file name in a box) as a log line or a terminal may show it.
std::string Printable(std::string_view s) {
  // Cut first, so that a very long name cannot flood the log. Bytes are judged one by one, so a
  // two-byte UTF-8 letter shows as two question marks.
  std::string out(s.substr(0, 200));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return out;
}

// The local clock's time in a strftime format.
std::string LocalTime(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The longest format used here gives 19 characters and a closing zero. The contents are
  // undefined when strftime runs out of room, so a longer format needs a larger buffer.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// One line in KVLLEAGUE.LOG; what the sysop must look at on standard error too (cron
// mails it), the routine lines only in the log.
enum class Heed { kRoutine, kWarn };
void Log(const std::string& folder, const std::string& text, Heed heed = Heed::kRoutine) {
  if (heed == Heed::kWarn) std::fprintf(stderr, "kvlleague: %s\n", text.c_str());
  AppendToFile(In(folder, kLogFile), LocalTime("%Y-%m-%d %H:%M:%S") + " " + text + "\n");
}

std::string FailureText(int code) { return "failure code " + std::to_string(code); }

int LoadConfig(const std::string& folder, LeagueConfig& c) {
  std::string text;
  if (int code = ReadWholeFile(In(folder, kConfigFile), text))
    return Say(std::string("no ") + kConfigFile + " here (" + FailureText(code) +
               "): run kvlleague init in the door folder first");
  std::string why = ReadConfig(text, c);
  return why.empty() ? 0 : Say(why);
}

int LoadSecretKey(const std::string& folder, SecretKey& key) {
  std::string path = In(folder, kKeyFile), text;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Say(std::string("no ") + kKeyFile + " here");
  // Any permission bit for group or others refuses the key before it is read: 0640 & 077 leaves
  // 040 and fails, 0600 leaves 0 and passes.
  if (st.st_mode & 077)
    return Say(std::string(kKeyFile) + " may be read by others: chmod 600 " + kKeyFile);
  // InitLeague ends the file with a line feed, and an editor may leave CR LF; the loop strips both
  // so that KeyFromHex gets the digits alone.
  if (int code = ReadWholeFile(path, text))
    return Say(kKeyFile + std::string(": ") + FailureText(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!KeyFromHex(text, key.data(), key.size())) return Say(std::string(kKeyFile) + " is garbled");
  return 0;
}

// libsodium's 64-byte signing key is a 32-byte seed followed by the public key, so bytes 32 to 63
// are all that is needed and no second key file is kept.
PublicKey PublicOf(const SecretKey& secret) {
  PublicKey pub;
  std::copy(secret.begin() + 32, secret.end(), pub.begin());  // libsodium keeps it there
  return pub;
}

int LoadStandings(const std::string& folder, const LeagueConfig& c, Packet& s) {
  std::string text;
  int code = ReadWholeFile(In(folder, kStandingsFile), text);
  // A missing file is a first run and gives empty standings at sequence 0. Any other failure stops
  // the command, so a file that cannot be read is not replaced by empty standings.
  if (code == fail::kFileNotFound) {
    s = Packet{c.league, c.address, 0, {}, {}};
    return 0;
  }
  if (code) return Say(std::string(kStandingsFile) + ": " + FailureText(code));
  // No key is passed, because a standings file carries no signature line.
  std::string why = ReadLeagueText(text, TextKind::kStandings, nullptr, s);
  if (!why.empty())
    return Say(std::string(kStandingsFile) + " is damaged (" + why +
               "): move it aside and the next import starts the standings again");
  // The configuration decides the league and the address, whatever the file said, and the next
  // save writes them so.
  s.league = c.league;
  s.from = c.address;
  return 0;
}

// LEAGUE.DAT and both bulletins, each through a temporary file and a rename.
int SaveStandings(const std::string& folder, const LeagueConfig& c, const Packet& s,
                  const std::string& month) {
  // The standings go first because both bulletins are derived from them: if a bulletin fails, the
  // next import or export builds it again from what was stored.
  if (int code = ReplaceWholeFile(In(folder, kStandingsFile), LeagueText(s, TextKind::kStandings)))
    return Say(std::string(kStandingsFile) + ": " + FailureText(code));
  BulletinTexts b = LeagueBulletins(s, c.league, month);
  if (int code = ReplaceWholeFile(In(folder, c.colorBulletin), b.color))
    return Say(c.colorBulletin + ": " + FailureText(code));
  if (int code = ReplaceWholeFile(In(folder, c.plainBulletin), b.plain))
    return Say(c.plainBulletin + ": " + FailureText(code));
  return 0;
}

// This board's tables of KVL.SCO, read under the door's own lock.
int ReadOwnTables(const std::string& folder, const LeagueConfig& c, std::uint64_t sequence,
                  const std::string& month, std::vector<BoardTable>& own) {
  ScoreTable t;
  int code = UpdateScoreFile(folder, [&](ScoreTable& read) {
    t = std::move(read);
    return kOnlyRead;
  });
  // The callback's own answer comes back as the result, so kOnlyRead is the success here, not 0.
  // With any other code the table was not handed over as expected and is not used.
  if (code != kOnlyRead) return Say(std::string(kScoreFile) + ": " + FailureText(code));
  own = OwnTables(t, c, sequence, month);
  return 0;
}

// A slash in the name would be read as a folder, so both separators become hyphens: 1:100/2 with
// sequence 1700 gives kvl-1-100-2-1700.klp. The sequence keeps later packets from replacing
// earlier ones still waiting in the box.
std::string PacketName(const std::string& address, std::uint64_t sequence) {
  std::string a = address;
  std::replace(a.begin(), a.end(), ':', '-');
  std::replace(a.begin(), a.end(), '/', '-');
  return "kvl-" + a + "-" + std::to_string(sequence) + kPacketSuffix;
}

// Into a box whole: written beside the door's files, then renamed in, so binkd never
// sees half a packet; across file systems, replaced in the box itself.
int PutInBox(const std::string& folder, const std::string& box, const std::string& name,
             const std::string& text) {
  // The staging name is fixed, so two runs at once would overwrite each other's packet; SendTables
  // holds the tool lock while it calls this.
  std::string staged = In(folder, "KVLLEAGUE.OUT");
  if (int code = ReplaceWholeFile(staged, text)) return code;
  std::string target = box + "/" + name;
  if (rename(staged.c_str(), target.c_str()) == 0) return 0;
  // Saved before unlink, which may change errno.
  int err = errno;
  unlink(staged.c_str());
  if (err != EXDEV) return err == ENOENT ? fail::kPathNotFound : fail::kPathFileAccess;
  return ReplaceWholeFile(target, text);
}

// The next sequence: above the last, and never below the clock's seconds, so a board
// set up again in a new folder still counts up.
std::uint64_t NextSequence(const Packet& s) {
  // With 1000 stored and the clock at 1700000000 the result is 1700000000. A second run in that
  // same second gives 1700000001, and a clock set back also falls to the stored number plus one.
  std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
  return std::max(s.sequence + 1, now);
}

int MakeFolder(const std::string& path) {
  // A folder that already exists counts as success, so every import can call this.
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  return Say(path + ": cannot be made");
}

// Out of the box into a folder of the door's, under a name not taken there yet.
void MoveOut(const std::string& from, const std::string& folder, const std::string& name) {
  std::string target = folder + "/" + name;
  // A rename would silently replace a file of the same name, so name.1, name.2 and so on up to
  // name.999 are tried. The tool lock keeps another run from claiming the name between the check
  // and the rename.
  for (int n = 1; access(target.c_str(), F_OK) == 0 && n < 1000; ++n)
    target = folder + "/" + name + "." + std::to_string(n);
  if (rename(from.c_str(), target.c_str()) == 0) return;
  std::string text;
  // A rename cannot cross file systems, so the packet is copied, and the original goes only after
  // the copy is written. If that fails the packet stays in its box, and the next import judges it
  // again.
  if (errno == EXDEV && ReadWholeFile(from, text) == 0 && ReplaceWholeFile(target, text) == 0)
    unlink(from.c_str());
}

// A packet that passed its signature check, with the file it came from, so that the import can
// move the file once the packet is judged.
struct Arrival {
  std::string name, path;
  Packet packet;
};

bool EndsWithSuffix(const std::string& name) {
  std::string suffix = kPacketSuffix;
  // A name that is nothing but the suffix does not count as a packet.
  if (name.size() <= suffix.size()) return false;
  std::string tail = name.substr(name.size() - suffix.size());
  // Only the tail is lowered, so .KLP matches too. The unsigned char parameter matters: tolower is
  // undefined for the negative values a plain char may hold.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return tail == suffix;
}

// The packets in a link's box, signatures checked; the refused ones quarantined.
std::vector<Arrival> ReadBox(const std::string& folder, const Link& link) {
  std::vector<Arrival> out;
  std::vector<std::string> names;
  if (DIR* dir = opendir(link.in.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != ".." && EndsWithSuffix(name)) names.push_back(name);
    }
    closedir(dir);
  } else {
    Log(folder,
        "the incoming box of " + link.address + " (" + Printable(link.in) + ") cannot be read",
        Heed::kWarn);
    return out;
  }
  // readdir promises no order. Sorting by name makes a run repeatable, and the stable sort below
  // keeps this order between equal sequences.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = link.in + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so a link is passed over just like a folder or a pipe.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string why, text;
    Arrival a{name, path, {}};
    // Checked before reading, so that an oversized file is not loaded into memory. The bound is 32
    // << 20, or 33554432 bytes, and a file of exactly that size still passes.
    if (static_cast<std::size_t>(st.st_size) > kMaxPacketBytes)
      why = "larger than any league packet";
    else if (int code = ReadWholeFile(path, text)) {
      // Left in the box for the next import: perhaps a matter of its mode.
      Log(folder,
          Printable(name) + " in the box of " + link.address + " cannot be read yet (" +
              FailureText(code) + ")",
          Heed::kWarn);
      continue;
    } else
      why = ReadLeagueText(text, TextKind::kPacket, &link.key, a.packet);
    if (!why.empty()) {
      Log(folder,
          "quarantined " + Printable(name) + " from the box of " + link.address + ": " +
              Printable(why),
          Heed::kWarn);
      MoveOut(path, In(folder, kQuarantineFolder), name);
      continue;
    }
    out.push_back(std::move(a));
  }
  // Older packets must be judged first: once 12 is taken, 11 would be ignored as a repeat. The
  // order of names is not enough, since as text "-10.klp" sorts before "-9.klp".
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) {
    return a.packet.sequence < b.packet.sequence;
  });
  return out;
}

// Keeps the lock for as long as the object lives. Commands declare it first, so it is destroyed
// last; taken after loading, it would let two runs start from the same standings and one undo the
// other's save.
class ToolLock {
 public:
  int Take(const std::string& folder) {
    if (int code = LockPath(In(folder, kToolLockFile), kToolLockSeconds, lock_))
      return Say("another kvlleague runs in this folder (" + FailureText(code) + ")");
    return 0;
  }

 private:
  std::unique_ptr<FileLock> lock_;
};

// This board's own tables from KVL.SCO into the standings, which are then kept with
// both bulletins; `own` gets a copy of those tables.
int RefreshAndSave(const std::string& folder, const LeagueConfig& c, Packet& s,
                   const std::string& month, std::vector<BoardTable>* own = nullptr) {
  std::vector<BoardTable> tables;
  // The tables are stamped with the standings' sequence: a new one when sending, the last one kept
  // when importing.
  if (int r = ReadOwnTables(folder, c, s.sequence, month, tables)) return r;
  // Copied now, because the next step moves the tables away.
  if (own) *own = tables;
  PutOwnTables(s, std::move(tables), c.address);
  DropOldMonths(s, month);
  return SaveStandings(folder, c, s, month);
}

// A member's tables to its hub, or the hub's league table to every member, signed with
// a new sequence.
int SendTables(const std::string& folder, bool hub) {
  ToolLock lock;
  if (int r = lock.Take(folder)) return r;
  LeagueConfig c;
  SecretKey key;
  Packet s;
  if (int r = LoadConfig(folder, c)) return r;
  // Checked before anything is written, so the wrong command leaves the board's sequence and
  // standings as they were.
  if (c.hub != hub)
    return Say(hub ? "only the hub sends the league table: a member runs kvlleague export"
                   : "the hub sends the whole table with kvlleague hub");
  if (c.links.empty()) return Say("no link yet: kvlleague link ADDRESS --out --in --key");
  if (int r = LoadSecretKey(folder, key)) return r;
  if (int r = LoadStandings(folder, c, s)) return r;
  std::string month = ThisMonth();
  s.sequence = NextSequence(s);
  std::vector<BoardTable> own;
  // The sequence is kept before the packet leaves: a crash between costs a gap, never a repeat.
  if (int r = RefreshAndSave(folder, c, s, month, &own)) return r;
  // The hub sends the standings just saved, which already hold its own tables. A member sends only
  // its own, because the hub quarantines a member's packet that holds another board's table.
  Packet p = hub ? LeagueTable(s, c, s.sequence) : Packet{c.league, c.address, s.sequence, {}, own};
  std::string text = SignedPacket(p, key), name = PacketName(c.address, s.sequence);
  int failed = 0;
  for (const Link& link : c.links) {
    if (int code = PutInBox(folder, link.out, name, text)) {
      // One failing box does not keep the packet from the other links, but the exit status is then
      // 1.
      failed = Say("the outgoing box " + link.out + ": " + FailureText(code));
      continue;
    }
    Log(folder, (hub ? "sent the league table " : "exported ") + name + " to " + link.address);
  }
  return failed;
}

}  // namespace

std::string ThisMonth() { return LocalTime("%Y-%m"); }

int InitLeague(const std::string& folder, const LeagueConfig& c) {
  std::string cfg = In(folder, kConfigFile), keyPath = In(folder, kKeyFile);
  // Stops before a key is made, so a second init cannot replace the key that linked boards already
  // know.
  if (access(cfg.c_str(), F_OK) == 0)
    return Say(std::string(kConfigFile) + " is already here: kvlleague does not write over it");
  if (!IsGoodName(c.league) || !IsGoodName(c.board))
    return Say("a league or board name is 1 to 64 characters without control characters");
  if (!IsAddress(c.address)) return Say("not an address: use ZONE:NET/NODE, as 1:100/2");
  PublicKey pub;
  SecretKey secret;
  if (!NewSigningKey(pub, secret)) return Say("libsodium did not start");
  // O_EXCL makes open fail on an existing key instead of emptying it, and the mode keeps others
  // out from the moment the file exists.
  int fd = open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return Say(std::string(kKeyFile) + (errno == EEXIST ? " is already here" : " cannot be made"));
  std::string text = KeyHex(secret.data(), secret.size()) + "\n";
  // fchmod sets the exact mode whatever the umask took away. A short write counts as a failure,
  // and fsync comes before the configuration is written.
  bool ok = fchmod(fd, 0600) == 0 &&
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  close(fd);
  if (!ok) {
    // A partial key left behind would make the next init stop at O_EXCL.
    unlink(keyPath.c_str());
    return Say(std::string(kKeyFile) + " cannot be written");
  }
  if (int code = ReplaceWholeFile(cfg, ConfigText(c)))
    return Say(std::string(kConfigFile) + ": " + FailureText(code));
  // Only the key goes to standard output, messages to standard error, so a script can capture it.
  std::printf("%s\n", KeyHex(pub.data(), pub.size()).c_str());
  return 0;
}

int PrintKey(const std::string& folder) {
  SecretKey secret;
  if (int r = LoadSecretKey(folder, secret)) return r;
  PublicKey pub = PublicOf(secret);
  std::printf("%s\n", KeyHex(pub.data(), pub.size()).c_str());
  return 0;
}

int LinkBoard(const std::string& folder, Link link, const std::string& keyHex) {
  ToolLock lock;
  if (int r = lock.Take(folder)) return r;
  LeagueConfig c;
  if (int r = LoadConfig(folder, c)) return r;
  if (!KeyFromHex(keyHex, link.key.data(), link.key.size()))
    return Say("not a public key: give the 64 hex digits kvlleague key prints on that board");
  // In takes a relative box from the door folder, and realpath makes it absolute, so later runs
  // find it from whatever directory they start in.
  for (std::string* dir : {&link.out, &link.in}) {
    char real[PATH_MAX];
    struct stat st;
    if (realpath(In(folder, *dir).c_str(), real) == nullptr || stat(real, &st) != 0 ||
        !S_ISDIR(st.st_mode))
      return Say(*dir + " is no folder: make binkd's box for the link first");
    *dir = real;
  }
  if (std::string why = AddLink(c, link); !why.empty()) return Say(why);
  if (int code = ReplaceWholeFile(In(folder, kConfigFile), ConfigText(c)))
    return Say(std::string(kConfigFile) + ": " + FailureText(code));
  return 0;
}

int ExportTables(const std::string& folder) { return SendTables(folder, false); }

int ImportPackets(const std::string& folder) {
  ToolLock lock;
  if (int r = lock.Take(folder)) return r;
  LeagueConfig c;
  Packet s;
  if (int r = LoadConfig(folder, c)) return r;
  if (int r = LoadStandings(folder, c, s)) return r;
  if (MakeFolder(In(folder, kDoneFolder)) || MakeFolder(In(folder, kQuarantineFolder))) return 1;
  // Read once, so that every packet of a run is judged against the same month even when midnight
  // passes.
  std::string month = ThisMonth();
  std::vector<std::pair<std::string, std::string>> done;  // box path, name
  for (const Link& link : c.links) {
    for (Arrival& a : ReadBox(folder, link)) {
      // The standings change as packets are taken, so each one is judged against what the earlier
      // ones left: a second copy in the same box is already a repeat.
      Judgement j = JudgePacket(c, link, s, a.packet, month);
      if (j.verdict == Verdict::kQuarantine) {
        Log(folder,
            "quarantined " + Printable(a.name) + " from the box of " + link.address + ": " + j.why,
            Heed::kWarn);
        // Moved at once, since nothing of it enters the standings that would have to be saved
        // first.
        MoveOut(a.path, In(folder, kQuarantineFolder), a.name);
        continue;
      }
      if (j.verdict == Verdict::kTake) TakePacket(s, a.packet, link, c, month);
      Log(folder, (j.verdict == Verdict::kTake ? "took " : "ignored ") + Printable(a.name) +
                      " from " + link.address + (j.verdict == Verdict::kTake ? "" : ": " + j.why));
      // Ignored packets are filed as done too, or they would come up again at every import.
      done.push_back({a.path, a.name});
    }
  }
  // Kept before the packets leave the boxes: a crash between makes them repeats.
  if (int r = RefreshAndSave(folder, c, s, month)) return r;
  for (auto& [path, name] : done) MoveOut(path, In(folder, kDoneFolder), name);
  return 0;
}

int SendLeagueTable(const std::string& folder) { return SendTables(folder, true); }

}  // namespace kvl::league
