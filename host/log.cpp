#include "host/log.h"

#include <time.h>
#include <unistd.h>

#include "platform/posix/files.h"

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
  WriteAll(2, line);
}

std::string Thousands(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void FoldedLog::Write(const LogEvent& e, const std::string& address, double now) {
  if (next_ >= 0 && now >= next_) Flush(now);
  // Each way of ending is a kind of its own: the first of each is seen.
  std::string kind = e.how.empty() ? e.event : e.event + " how=" + e.how;
  auto [it, fresh] = entries_.try_emplace({kind, address}, Entry{now + kMinute, 0});
  if (!fresh) {
    ++it->second.more;
    return;
  }
  WriteLog(e);
  if (next_ < 0 || now + kMinute < next_) next_ = now + kMinute;
}

double FoldedLog::Flush(double now) {
  double next = -1;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.until > now) {
      if (next < 0 || it->second.until < next) next = it->second.until;
      ++it;
      continue;
    }
    if (it->second.more > 0)
      WriteLog({.event = it->first.first.substr(0, it->first.first.find(' ')),
                .peer = it->first.second,
                .detail = Thousands(it->second.more) + " more " + it->first.first +
                          " events from " + it->first.second + " in the last minute"});
    it = entries_.erase(it);
  }
  return next_ = next;
}

}  // namespace kvl::host
