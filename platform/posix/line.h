// The caller's line as the POSIX platform drives it: a tty or a stream socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl {

// An input buffer read from `pos` on: what the readers took goes once it is all taken or
// `pos` reaches `limit`, so the buffer holds at most twice that and one read besides, and
// a byte costs one move at most.
inline void DropTaken(std::string& buffer, std::size_t& pos, std::size_t limit) {
  if (pos == buffer.size() || pos >= limit) {
    buffer.erase(0, pos);
    pos = 0;
  }
}

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  virtual bool IsOpen() const = 0;
  // The descriptor the caller's bytes arrive on, for poll(2).
  virtual int Fd() const = 0;
  virtual bool CarrierLost() const = 0;
  // The caller took nothing for the device time-out while the line owed it bytes.
  virtual bool Stalled() const { return false; }
  // True when Status, asked at `now`, would answer from its last look: carrier up and
  // room to write, with nothing to look at yet. A line that cannot tell says false.
  virtual bool QuietAt(double /*now*/) const { return false; }

  // Writes what the line takes of `bytes` now, without blocking; returns how many
  // it took. Bytes to a line whose carrier is gone are lost (all taken); the carrier
  // check notices.
  virtual std::size_t Write(std::string_view bytes) = 0;
  // Waits until the line has room to write, a hang-up, a signal, or the time passes.
  virtual void AwaitRoom(double maxSeconds) = 0;
  virtual int Waiting() = 0;
  virtual int Read() = 0;  // one byte, or -1
  // Appends up to `max` of the bytes waiting to `out`; how many.
  virtual std::size_t ReadSome(std::string& out, std::size_t max) {
    std::size_t n = 0;
    for (int b; n < max && (b = Read()) >= 0; ++n) out += static_cast<char>(b);
    return n;
  }
  // Takes in what has arrived; notes a hang-up. Also what the line must do on
  // time (a keep-alive), once WakeAt has come.
  virtual void Fill() = 0;
  // When the line wants Fill called though nothing came (monotonic seconds); -1: never.
  virtual double WakeAt() const { return -1; }
  // A hang-up seen by poll: the line is then lost.
  virtual void NoteHangup() = 0;

  // The caller's client echoes typed keys itself (telnet: it refused the door's echo).
  virtual bool PeerEchoes() const { return false; }

  // The modem registers as the UART has them (see modem:: in platform.h).
  virtual int Status() = 0;
  virtual int Control() = 0;
  virtual void SetControl(int value) = 0;
  // The line's own settings back while the door is stopped (SIGTSTP), and the door's
  // again when it continues.
  virtual void Suspend() {}
  virtual void Resume() {}
  // Ends the door's use of the line, leaving the caller connected.
  virtual void CloseKeepingDtr() = 0;
};

}  // namespace kvl
