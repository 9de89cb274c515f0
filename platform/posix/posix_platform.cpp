#include "platform/posix/posix_platform.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>

#include "platform/posix/dospath.h"
#include "platform/posix/files.h"
#include "platform/posix/serial.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace kvl {

namespace {

double MonotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(const PosixOptions& options)
      : dosRoot_(options.dosRoot), start_(MonotonicNow()) {
    // signals_ is in place by now: ncurses leaves alone a signal that has a handler.
    if (options.console) console_.Start();
  }

  ~PosixPlatform() override {
    line_.CloseKeepingDtr();
    console_.Stop();
  }

  DateTime Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local;
    localtime_r(&ts.tv_sec, &local);
    DateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = std::min(local.tm_sec, 59);  // a leap second is still the same minute
    t.fraction = static_cast<double>(ts.tv_nsec) / 1e9;
    return t;
  }

  double Monotonic() override { return MonotonicNow() - start_; }

  TextScreen& Screen() override { return screen_; }
  void Present() override { console_.Present(screen_); }

  std::optional<Key> ReadKey() override {
    // A drain empties ncurses' own buffer, so after one only the terminal can hold
    // new keys: a zero-timeout poll is far cheaper than asking ncurses every time.
    if (keys_.empty() && TerminalReadable()) console_.Drain(keys_);
    if (keys_.empty()) return std::nullopt;
    Key k = keys_.front();
    keys_.pop_front();
    return k;
  }

  bool TerminalReadable() {
    int fd = console_.InputFd();
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  int OpenLine(const std::string& settings) override { return line_.Open(settings); }
  int OpenHandle(int, HandleKind) override { return fail::kBadFileNameOrNumber; }
  bool LineOpen() const override { return line_.IsOpen(); }
  void LineWrite(std::string_view bytes) override { line_.Write(bytes); }
  int LineWaiting() override { return line_.Waiting(); }
  int LineRead() override { return line_.Read(); }
  int ModemStatus() override { return line_.Status(); }
  int ModemControl() override { return line_.Control(); }
  void SetModemControl(int value) override { line_.SetControl(value); }
  // Linux keeps no register past close(): both orders raise DTR, then close
  // with HUPCL cleared.
  void CloseLineKeepingDtr(bool) override { line_.CloseKeepingDtr(); }

  int BiosByte(int offset) override { return offset == 2 || offset == 3 ? bios_[offset - 2] : 0; }
  void SetBiosByte(int offset, int value) override {
    if (offset == 2 || offset == 3) bios_[offset - 2] = value & 0xFF;
  }

  void Wait(double maxSeconds) override {
    Present();
    if (HangupSignalled()) return;
    console_.Drain(keys_);
    if (!keys_.empty() || (line_.IsOpen() && line_.Waiting() > 0)) return;

    pollfd fds[3];
    int n = 0, wake = -1, term = -1, line = -1;
    if (HangupWakeFd() >= 0) {
      wake = n;
      fds[n++] = pollfd{HangupWakeFd(), POLLIN, 0};
    }
    if (console_.InputFd() >= 0) {
      term = n;
      fds[n++] = pollfd{console_.InputFd(), POLLIN, 0};
    }
    // A lost line would report POLLHUP at once, every time: it is left out.
    if (line_.IsOpen() && !line_.CarrierLost()) {
      line = n;
      fds[n++] = pollfd{line_.Fd(), POLLIN, 0};
    }
    double ms = std::ceil(std::max(0.0, maxSeconds) * 1000);
    int timeout = ms > 86400000 ? 86400000 : static_cast<int>(ms);
    if (poll(fds, static_cast<nfds_t>(n), timeout) <= 0) return;
    if (wake >= 0 && fds[wake].revents) DrainHangupWake();
    if (term >= 0 && (fds[term].revents & (POLLHUP | POLLERR | POLLNVAL))) console_.InputGone();
    if (line >= 0 && fds[line].revents) {
      if (fds[line].revents & POLLIN) line_.Fill();
      if (fds[line].revents & (POLLHUP | POLLERR | POLLNVAL)) line_.NoteHangup();
    }
  }

  bool HangupRequested() override { return HangupSignalled(); }

  int ReadFile(const std::string& path, std::string& content) override {
    content.clear();
    int code = 0;
    std::string real = ResolvePath(path, false, code, dosRoot_);
    if (code != 0) return code;
    return ReadWholeFile(real, content);
  }

  int ReplaceFile(const std::string& path, std::string_view content) override {
    int code = 0;
    std::string real = ResolvePath(path, true, code, dosRoot_);
    if (code != 0) return code;
    return ReplaceWholeFile(real, content);
  }

  int AppendFile(const std::string& path, std::string_view content) override {
    int code = 0;
    std::string real = ResolvePath(path, true, code, dosRoot_);
    if (code != 0) return code;
    return AppendToFile(real, content);
  }

  bool FileExists(const std::string& path) override {
    int code = 0;
    std::string real = ResolvePath(path, false, code, dosRoot_);
    struct stat st;
    return code == 0 && stat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  int LockFile(const std::string& path, double timeoutSeconds,
               std::unique_ptr<FileLock>& lock) override {
    lock.reset();
    int code = 0;
    std::string real = ResolvePath(path, true, code, dosRoot_);
    if (code != 0) return code;
    return LockPath(real, timeoutSeconds, lock);
  }

 private:
  HangupSignals signals_;  // before the console, which must find the handlers in place
  std::string dosRoot_;
  double start_;
  TextScreen screen_;
  Console console_;
  std::deque<Key> keys_;
  SerialLine line_;
  int bios_[2] = {0, 0};
};

}  // namespace

std::unique_ptr<Platform> MakePosixPlatform() { return MakePosixPlatform(PosixOptions{}); }

std::unique_ptr<Platform> MakePosixPlatform(const PosixOptions& options) {
  return std::make_unique<PosixPlatform>(options);
}

}  // namespace kvl
