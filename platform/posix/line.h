// The caller's line as the POSIX platform drives it: a tty or a stream socket.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

class CallerLine {
 public:
  virtual ~CallerLine() = default;

  virtual bool IsOpen() const = 0;
  // The descriptor the caller's bytes arrive on, for poll(2).
  virtual int Fd() const = 0;
  virtual bool CarrierLost() const = 0;

  // Bytes to a line whose carrier is gone are lost; the carrier check notices.
  virtual void Write(std::string_view bytes) = 0;
  virtual int Waiting() = 0;
  virtual int Read() = 0;  // one byte, or -1
  // Appends up to `max` of the bytes waiting to `out`; how many.
  virtual std::size_t ReadSome(std::string& out, std::size_t max) {
    std::size_t n = 0;
    for (int b; n < max && (b = Read()) >= 0; ++n) out += static_cast<char>(b);
    return n;
  }
  // Takes in what has arrived; notes a hang-up.
  virtual void Fill() = 0;
  // A hang-up seen by poll: the line is then lost.
  virtual void NoteHangup() = 0;

  // The door's opening offers (telnet) still wait for the caller's answers.
  virtual bool Negotiating() const { return false; }

  // The modem registers as the UART has them (see modem:: in platform.h).
  virtual int Status() = 0;
  virtual int Control() = 0;
  virtual void SetControl(int value) = 0;
  // Ends the door's use of the line, leaving the caller connected.
  virtual void CloseKeepingDtr() = 0;
};

}  // namespace kvl
