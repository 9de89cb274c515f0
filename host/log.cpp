#include "host/log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kvl::host {

std::string Quoted(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b > 0x7e) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

// A field the host makes itself is one word; anything else is quoted.
std::string Word(std::string_view text) {
  for (char c : text)
    if (c <= 0x20 || c > 0x7e || c == '"' || c == '\\') return Quoted(text);
  return std::string(text);
}

}  // namespace

std::string FormatLog(const LogEvent& e, std::string_view time) {
  std::string line(time);
  line += " event=" + Word(e.event);
  if (!e.peer.empty()) line += " peer=" + Word(e.peer);
  if (e.node > 0) line += " node=" + std::to_string(e.node);
  if (!e.name.empty()) line += " name=" + Quoted(e.name);
  if (!e.how.empty()) line += " how=" + Word(e.how);
  if (!e.status.empty()) line += " status=" + Word(e.status);
  if (!e.detail.empty()) line += " detail=" + Quoted(e.detail);
  return line + "\n";
}

void WriteLog(const LogEvent& e) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = FormatLog(e, stamp);
  // One write a line, so lines from the host and its calls never interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace kvl::host
