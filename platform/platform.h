// What the door and the set-up program need of the machine: clock, console
// screen and keys, the caller's line, files and waiting. Door and game code call
// nothing else of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/text_screen.h"

namespace kvl {

// One key: a byte, or an extended key (0 followed by a scan code on the PC).
struct Key {
  bool extended = false;
  unsigned char code = 0;  // the byte, or the scan code of an extended key
  bool operator==(const Key&) const = default;
  static Key Byte(unsigned char b) { return Key{false, b}; }
  static Key Scan(unsigned char s) { return Key{true, s}; }
};

namespace scan {
constexpr unsigned char kF1 = 59, kF7 = 65, kF8 = 66, kF10 = 68;
constexpr unsigned char kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                        kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

// How the caller's terminal takes the door's bytes: code page 437 as they are
// (ANSI-BBS terminals), UTF-8 (today's terminals), or asked of the terminal.
enum class CallerMode { kCp437, kUtf8, kAuto };

struct DateTime {
  int year = 1992, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  double fraction = 0;  // of the current second, 0 <= fraction < 1
};

// Modem register bits as the UART has them.
namespace modem {
constexpr int kCts = 16, kDcd = 128;  // status register
constexpr int kDtr = 1;               // control register
}  // namespace modem

// Held while a lock file is locked; the lock goes with the object.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Clock: local time of day and date; and seconds that only ever count up, good to a
  // few milliseconds (every deadline of the door is a second or more).
  virtual DateTime Now() = 0;
  virtual double Monotonic() = 0;
  // A value from the operating system's random source, unknown to the caller.
  virtual std::uint32_t RandomValue() = 0;

  // Console. Screen() is the model; Present() shows it on the sysop's terminal.
  virtual TextScreen& Screen() = 0;
  virtual void Present() = 0;
  // The next key waiting at the local keyboard, without waiting.
  virtual std::optional<Key> ReadKey() = 0;

  // The caller's line. OpenLine takes the settings text of the PC serial
  // driver, such as "COM1:2400,N,8,1,CS,DS,CD"; it returns 0 or a failure code.
  virtual int OpenLine(const std::string& settings) = 0;
  // The caller's line on a descriptor the BBS left open: a serial tty, or a
  // telnet socket (kWebSocket: telnet inside the frames of a WebSocket call the
  // BBS answered). Returns 0 or a failure code (a number that is no such line).
  enum class HandleKind { kSerial, kTelnet, kWebSocket };
  virtual int OpenHandle(int fd, HandleKind kind) = 0;
  virtual bool LineOpen() const = 0;
  // Hands the line what it takes of `bytes` now, without waiting, and returns how
  // many it took (the rest is the caller's to offer again). Writing to a line whose
  // carrier is gone loses the bytes, all taken: the carrier check notices, never the write.
  virtual std::size_t LineWrite(std::string_view bytes) = 0;
  // Waits until the line has room for more bytes, a hang-up, or the time passes.
  virtual void LineAwaitRoom(double maxSeconds) { Sleep(maxSeconds); }
  // The caller took nothing for a minute though the line owed it bytes (a device
  // time-out, as a modem holding clear-to-send low).
  virtual bool LineStalled() { return false; }
  // The caller's client shows typed keys itself (a telnet client in line mode): the
  // door's echo of them would show each twice.
  virtual bool CallerEchoes() { return false; }
  virtual int LineWaiting() = 0;  // bytes received and not yet read
  virtual int LineRead() = 0;     // one byte, or -1 when none is waiting
  virtual int ModemStatus() = 0;  // register value: modem::kCts, modem::kDcd
  // The carrier check's questions in one, as it asks them at every output operation:
  // kLineClosed without an open line; else ModemStatus, with kLineStalled added when
  // LineStalled. A stall not yet `stallKnown` comes alone, the register unasked.
  static constexpr int kLineClosed = -1, kLineStalled = 0x100;
  int CarrierLook(bool stallKnown) {
    if (!LineOpen()) return kLineClosed;
    if (!LineStalled()) return ModemStatus();
    return stallKnown ? kLineStalled | ModemStatus() : kLineStalled;
  }
  // True when an output operation's checks would find nothing: no key of the sysop's
  // waiting or due to be looked for, no hang-up or stop asked, and an open line whose
  // carrier check would answer from its last look. Asked at every output operation with
  // the operation's reading of Monotonic(); a platform that cannot tell cheaply says
  // false and the checks run.
  virtual bool OutputQuiet(double /*monotonic*/) { return false; }
  // Ends the line leaving DTR raised. readBeforeClose: the control register is
  // read (and DTR set in that value) before the close and written after it;
  // otherwise it is read and written after the close.
  virtual void CloseLineKeepingDtr(bool readBeforeClose) = 0;

  // How the caller's terminal is spoken to from here on (see CallerMode), once the
  // line is open and before the first screen. `asked` is the sysop's choice;
  // without one a socket or standard input and output is asked (`auto`), a
  // serial line is not. Only an ANSI caller is asked. Returns the mode in use.
  virtual CallerMode StartCallerMode(std::optional<CallerMode> asked, bool ansiCaller) {
    (void)asked;
    (void)ansiCaller;
    return CallerMode::kCp437;
  }

  // The two bytes of the BIOS word that holds the COM2 base address. Linux has no such
  // word: a platform without it reads 0 and lets writes go.
  virtual int BiosByte(int /*offset*/) { return 0; }
  virtual void SetBiosByte(int /*offset*/, int /*value*/) {}

  // Waits until a local key or a line byte is waiting, or the time passes.
  virtual void Wait(double maxSeconds) = 0;
  // Pauses without looking at keys or the line (a wait for clear-to-send).
  virtual void Sleep(double seconds) { Wait(seconds); }
  // SIGTERM or SIGHUP arrived: the call ends as on a lost carrier.
  virtual bool HangupRequested() = 0;

  // Files. Each returns 0 or a failure code. Paths are DOS or Linux paths.
  virtual int ReadFile(const std::string& path, std::string& content) = 0;
  // Replaces the whole file at once: readers see the old file or the new one.
  virtual int ReplaceFile(const std::string& path, std::string_view content) = 0;
  virtual int AppendFile(const std::string& path, std::string_view content) = 0;
  // Locks `path` (created when missing) for this process alone, waiting up to
  // timeoutSeconds for another holder to let go.
  virtual int LockFile(const std::string& path, double timeoutSeconds,
                       std::unique_ptr<FileLock>& lock) = 0;

  // What the system said when the last file operation or line opening failed: the
  // path and the error text. Empty when that operation succeeded or nothing is known.
  virtual std::string FailureCause() { return {}; }
  // One line about a failure for the sysop, beyond DPERR.LOG: the system log, and
  // standard error where that is not the caller's line.
  virtual void ReportFailure(const std::string& line) { (void)line; }
};

}  // namespace kvl
