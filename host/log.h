// kvlhost's log: one line per event on standard error, every field printable.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kvl::host {

// `text` in double quotes with every byte outside printable ASCII, and the
// quote and backslash, written as \xNN, \" and \\: a caller's bytes never
// reach the log raw.
std::string Quoted(std::string_view text);

struct LogEvent {
  std::string event = {};   // one word: listening, connect, busy, refused, log-in, ...
  std::string peer = {};    // address:port, when there is a call
  int node = 0;             // 0: none
  std::string name = {};    // empty: none yet
  std::string how = {};     // how a call ended
  std::string status = {};  // the door's exit status, "signal N", or empty
  std::string detail = {};  // anything else, quoted
};

// "2026-12-23 20:15:02 event=end peer=127.0.0.1:40522 node=1 name="Jane" how=... status=0"
std::string FormatLog(const LogEvent& e, std::string_view time);
void WriteLog(const LogEvent& e);

// Events that a stranger can repeat at will (connects, refusals, log-ins given up):
// the first of a kind from one address in a minute is written, the rest are
// counted and written as one line when the minute is over.
class FoldedLog {
 public:
  static constexpr double kMinute = 60;
  void Write(const LogEvent& e, const std::string& address, double now);
  // Writes the counts of the minutes that are over; when the next one ends, or -1.
  double Flush(double now);

 private:
  struct Entry {
    double until;
    long long more;
  };
  std::map<std::pair<std::string, std::string>, Entry> entries_;  // (kind, address)
  double next_ = -1;
};

// "1,234"
std::string Thousands(long long n);

}  // namespace kvl::host
