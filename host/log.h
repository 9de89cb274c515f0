// kvlhost's log: one line per event on standard error, every field printable.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace kvl::host
