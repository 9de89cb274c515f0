#include "platform/posix/posix_platform.h"

#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>

#include "platform/caller_codec.h"
#include "platform/posix/clock.h"
#include "platform/posix/cut_write.h"
#include "platform/posix/dospath.h"
#include "platform/posix/files.h"
#include "platform/posix/serial.h"
#include "platform/posix/signals.h"
#include "platform/posix/stream_line.h"
#include "platform/posix/terminal.h"

namespace kvl {

namespace {

// How often the output loops look at the sysop's terminal for a key.
constexpr double kKeyLookSeconds = 0.005;

// Both descriptors are the same terminal device.
bool SameTty(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

class RealPlatform final : public PosixPlatform {
 public:
  explicit RealPlatform(const PosixOptions& options)
      : consoleWanted_(options.console), dosRoot_(options.dosRoot), start_(CoarseSeconds()) {
    stream_.CapWrites(options.writeCap);
    stream_.SetStallSeconds(options.stallSeconds);
  }

  ~RealPlatform() override {
    if (line_ != nullptr) line_->CloseKeepingDtr();
    console_.Stop();
    WriteToStderr(untold_);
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

  // Read at every line the door sends: the tick's clock costs a third of the exact one.
  double Monotonic() override { return CoarseSeconds() - start_; }
  std::uint32_t RandomValue() override {
    std::uint32_t v = 0;
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
    // No entropy yet (early boot): the clock and the process still differ per call.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint32_t>(ts.tv_nsec) ^
           static_cast<std::uint32_t>(ts.tv_sec) * 2654435761u ^
           static_cast<std::uint32_t>(getpid()) << 16;
  }

  TextScreen& Screen() override { return screen_; }
  void Present() override {
    StartConsole();
    console_.Present(screen_);
  }

  bool OutputQuiet(double monotonic) override {
    if (!consoleTried_ || !keys_.empty() || HangupSignalled() || StopRequested()) return false;
    double now = monotonic + start_;  // Monotonic() counts from start_
    // The same looks ReadKey and the line's Status make, neither due yet.
    return now - lastKeyLook_ < kKeyLookSeconds && LineOpen() && line_->QuietAt(now);
  }

  std::optional<Key> ReadKey() override {
    StartConsole();
    // A drain empties ncurses' own buffer, so after one only the terminal can hold
    // new keys: a zero-timeout poll is far cheaper than asking ncurses every time.
    // Looked at every few milliseconds: a wait drains the terminal itself, so no key
    // is lost or held, and the output loops are spared a system call each.
    if (keys_.empty()) {
      double now = CoarseSeconds();
      if (now - lastKeyLook_ >= kKeyLookSeconds) {
        lastKeyLook_ = now;
        if (TerminalReadable()) console_.Drain(keys_);
      }
    }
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

  int OpenLine(const std::string& settings) override {
    if (LineOpen()) return fail::kFileAlreadyOpen;
    LineSettings parsed;
    cause_.clear();
    errno = 0;
    int code = ParseLineSettings(settings, parsed) && PortIsStdio(parsed.port)
                   ? OpenStdio(parsed)
                   : serial_.Open(settings);
    if (code == 0 && line_ == nullptr) line_ = &serial_;
    if (code != 0) NoteCause(code, settings.substr(0, settings.find(':')));
    return code;
  }

  int OpenHandle(int fd, HandleKind kind) override {
    if (LineOpen()) return fail::kFileAlreadyOpen;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return fail::kBadFileNameOrNumber;
    if (kind == HandleKind::kTelnet || kind == HandleKind::kWebSocket) {
      int type = 0;
      socklen_t size = sizeof type;
      if (!S_ISSOCK(st.st_mode) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
          type != SOCK_STREAM)
        return fail::kBadFileNameOrNumber;
      stream_.Adopt(fd, fd, true,
                    kind == HandleKind::kWebSocket ? StreamLine::Framing::kWebSocket
                                                   : StreamLine::Framing::kNone);
      line_ = &stream_;
      askByDefault_ = true;
      return 0;
    }
    if (!isatty(fd)) return fail::kBadFileNameOrNumber;
    if (SameTty(fd, STDIN_FILENO) || SameTty(fd, STDOUT_FILENO)) NoConsole();
    int code = serial_.Adopt(fd, fd, LineSettings{});
    if (code == 0) line_ = &serial_;
    return code;
  }

  bool LineOpen() const override { return line_ != nullptr && line_->IsOpen(); }
  std::size_t LineWrite(std::string_view bytes) override {
    if (!LineOpen()) return bytes.size();
    if (codec_.Mode() != CallerMode::kUtf8 && owed_.empty()) return line_->Write(bytes);
    // The rest of a glyph that a write cut in two goes first.
    if (!owed_.empty()) {
      owed_.erase(0, line_->Write(owed_));
      if (!owed_.empty()) return 0;
    }
    // Translated as a whole: a caller in either mode gets the same writes.
    encoded_.clear();
    codec_.Encode(bytes, encoded_);
    std::size_t sent = line_->Write(encoded_);
    if (sent >= encoded_.size()) return bytes.size();
    return TakenInPart(
        encoded_, sent,
        [&](std::size_t i) { return codec_.EncodedSize(static_cast<unsigned char>(bytes[i])); },
        owed_);
  }
  void LineAwaitRoom(double maxSeconds) override {
    if (LineOpen()) line_->AwaitRoom(maxSeconds);
  }
  int LineWaiting() override {
    if (!LineOpen()) return 0;
    // Bytes already decoded are enough to go on: a read per question costs a system call.
    if (inPos_ == in_.size()) TakeIn();
    return static_cast<int>(in_.size() - inPos_);
  }
  int LineRead() override {
    if (!LineOpen()) return -1;
    if (inPos_ == in_.size()) TakeIn();
    if (inPos_ == in_.size()) return -1;
    return static_cast<unsigned char>(in_[inPos_++]);
  }

  // The caller's bytes through the codec, as far as the door has room for them.
  void TakeIn() {
    constexpr std::size_t kMaxDecoded = 4096;
    DropTaken(in_, inPos_, kMaxDecoded);  // a flood stays flat
    raw_.clear();
    if (in_.size() - inPos_ < kMaxDecoded)
      line_->ReadSome(raw_, kMaxDecoded - (in_.size() - inPos_));
    codec_.Decode(raw_, in_);
  }

  CallerMode StartCallerMode(std::optional<CallerMode> asked, bool ansiCaller) override {
    if (!LineOpen()) return CallerMode::kCp437;
    CallerMode mode = asked.value_or(askByDefault_ ? CallerMode::kAuto : CallerMode::kCp437);
    if (mode == CallerMode::kAuto) mode = ansiCaller ? AskTheTerminal() : CallerMode::kCp437;
    codec_.SetMode(mode);
    return mode;
  }

  // The probe of `auto`: keys typed meanwhile are held for the verdict, reports
  // that come too late are still taken out of the input.
  CallerMode AskTheTerminal() {
    codec_.SetMode(CallerMode::kAuto);
    constexpr double kAnswerWait = 1.0;
    // The telnet offers go first and nothing waits for their answers: a client takes
    // its bytes in order, so it has switched to character mode (or stayed in line
    // mode) before the question reaches its terminal, and one that agreed before, to
    // kvlhost or a BBS, answers nothing at all.
    line_->Write({});
    codec_.ExpectReports(2);
    line_->Write(ProbeQuestion());
    WaitOnLine(kAnswerWait, [&] { return codec_.ReportsOwed() == 0; });
    if (std::string erase = ProbeErase(codec_.Reports()); !erase.empty()) line_->Write(erase);
    return ProbeVerdict(codec_.Reports());
  }

  template <typename Done>
  void WaitOnLine(double seconds, Done done) {
    double end = MonotonicSeconds() + seconds;
    for (;;) {
      TakeIn();
      if (done() || !LineOpen() || line_->CarrierLost() || HangupSignalled()) return;
      double left = end - MonotonicSeconds();
      if (left <= 0) return;
      PollOnce(left);
    }
  }
  bool LineStalled() override { return LineOpen() && line_->Stalled(); }
  bool CallerEchoes() override { return LineOpen() && line_->PeerEchoes(); }
  int ModemStatus() override { return LineOpen() ? line_->Status() : 0; }
  int ModemControl() override { return line_ != nullptr ? line_->Control() : 0; }
  void SetModemControl(int value) override {
    if (line_ != nullptr) line_->SetControl(value);
  }
  // Linux keeps no register past close(): both orders raise DTR, then close
  // with HUPCL cleared (a descriptor the BBS left open is left open).
  void CloseLineKeepingDtr(bool) override {
    if (line_ != nullptr) line_->CloseKeepingDtr();
  }

  void Wait(double maxSeconds) override {
    ServeStop();
    if (HangupSignalled()) return;
    console_.Drain(keys_);
    if (!keys_.empty() || LineWaiting() > 0) return;
    // Inside a burst of typing the next key comes before the sysop could see a
    // redraw: look for it first, so drawing never holds up an echo.
    constexpr double kBurstLook = 0.004, kLongestUndrawn = 0.02;
    double now = MonotonicSeconds();
    if (inputEndedLastWait_ && now - lastPresent_ < kLongestUndrawn &&
        PollOnce(std::min(maxSeconds, kBurstLook)))
      return;
    Present();
    lastPresent_ = MonotonicSeconds();
    inputEndedLastWait_ = PollOnce(maxSeconds);
  }

  // One poll(2) on the terminal, the line and the signal pipe; true when input came.
  bool PollOnce(double maxSeconds) {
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
    if (LineOpen() && !line_->CarrierLost()) {
      line = n;
      fds[n++] = pollfd{line_->Fd(), POLLIN, 0};
    }
    // A line with something to do on time (a keep-alive) is woken for it.
    double wakeAt = line >= 0 ? line_->WakeAt() : -1;
    if (wakeAt >= 0) maxSeconds = std::min(maxSeconds, wakeAt - MonotonicSeconds());
    double ms = std::ceil(std::max(0.0, maxSeconds) * 1000);
    int timeout = ms > 86400000 ? 86400000 : static_cast<int>(ms);
    int ready = poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready == 0 && wakeAt >= 0 && MonotonicSeconds() >= wakeAt) line_->Fill();
    if (ready <= 0) return false;
    if (wake >= 0 && fds[wake].revents) DrainHangupWake();
    if (term >= 0 && (fds[term].revents & (POLLHUP | POLLERR | POLLNVAL))) console_.InputGone();
    if (line >= 0 && fds[line].revents) {
      if (fds[line].revents & POLLIN) line_->Fill();
      if (fds[line].revents & (POLLHUP | POLLERR | POLLNVAL)) line_->NoteHangup();
    }
    return true;
  }

  void Sleep(double seconds) override {
    // A pause that waiting input must not cut short: clear-to-send is polled on a timer.
    if (seconds <= 0 || HangupSignalled()) return;
    timespec pause{static_cast<time_t>(seconds),
                   static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    nanosleep(&pause, nullptr);
  }

  bool HangupRequested() override {
    ServeStop();
    return HangupSignalled();
  }

  int ReadFile(const std::string& path, std::string& content) override {
    content.clear();
    return OnFile(path, false,
                  [&](const std::string& real) { return ReadWholeFile(real, content); });
  }

  int ReplaceFile(const std::string& path, std::string_view content) override {
    return OnFile(path, true,
                  [&](const std::string& real) { return ReplaceWholeFile(real, content); });
  }

  int AppendFile(const std::string& path, std::string_view content) override {
    return OnFile(path, true, [&](const std::string& real) { return AppendToFile(real, content); });
  }

  int LockFile(const std::string& path, double timeoutSeconds,
               std::unique_ptr<FileLock>& lock) override {
    lock.reset();
    return OnFile(path, true, [&](const std::string& real) {
      // A caller who hangs up (or a signal to end the call) ends the wait at once.
      return LockPath(real, timeoutSeconds, lock, [this] {
        return HangupSignalled() || (LineOpen() && !(line_->Status() & modem::kDcd));
      });
    });
  }

  std::string FailureCause() override { return cause_; }

  void ReportFailure(const std::string& line) override {
    openlog("kvl", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
    if (StderrIsCallersLine()) return;
    // Drawn over the sysop's screen it would hide it: told when the console is given back.
    if (console_.Active())
      untold_ += line + "\n";
    else
      WriteToStderr(line + "\n");
  }

 private:
  // Runs a file operation on the Linux path of `path` and keeps what the system said
  // when it fails: the path in full and errno's text, or the code's own text.
  int OnFile(const std::string& path, bool forCreate,
             const std::function<int(const std::string&)>& operation) {
    cause_.clear();
    errno = 0;
    int code = 0;
    std::string real = ResolvePath(path, forCreate, code, dosRoot_);
    if (code == 0) code = operation(real);
    if (code != 0) NoteCause(code, real.empty() ? path : real);
    return code;
  }
  void NoteCause(int code, std::string shown) {
    const int err = errno;
    char cwd[PATH_MAX];
    if (!shown.empty() && shown[0] != '/' && getcwd(cwd, sizeof cwd))
      shown = std::string(cwd) + "/" + shown;
    cause_ = shown + ": " + (err != 0 ? std::strerror(err) : FailureText(code));
  }

  // Standard error is the caller's when it is the line, or the terminal the caller
  // sits at on standard input and output; there a report would reach the caller.
  bool StderrIsCallersLine() {
    struct stat err;
    if (fstat(STDERR_FILENO, &err) != 0) return true;  // nowhere to write
    auto same = [&](int fd) {
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) return false;
      if (S_ISCHR(st.st_mode) && S_ISCHR(err.st_mode)) return st.st_rdev == err.st_rdev;
      return st.st_dev == err.st_dev && st.st_ino == err.st_ino;
    };
    if (line_ != nullptr && line_->IsOpen() && same(line_->Fd())) return true;
    return !consoleWanted_ && (same(STDIN_FILENO) || same(STDOUT_FILENO));
  }

  static void WriteToStderr(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // SIGTSTP: with a console the terminal and the line go back as they were, the door
  // stops, and on SIGCONT both are set up again; without one the door carries on.
  void ServeStop() {
    if (!TakeStopRequest() || !console_.Active()) return;
    if (line_ != nullptr) line_->Suspend();
    console_.Suspend();
    raise(SIGSTOP);
    console_.Resume();
    if (line_ != nullptr) line_->Resume();
    Present();
  }

  // The console starts at its first use, by when the door has opened its line:
  // never on a terminal that is the caller's.
  void StartConsole() {
    if (consoleTried_) return;
    consoleTried_ = true;
    // signals_ is in place by now: ncurses leaves alone a signal that has a handler.
    if (consoleWanted_) console_.Start();
  }
  // The door's own terminal is the caller's: no screen, and no key of it is the sysop's.
  void NoConsole() {
    consoleWanted_ = false;
    console_.Stop();
    keys_.clear();
  }

  // The caller on descriptors 0 and 1, used as they are: a reopened /dev/stdin
  // fails when descriptor 0 is a socket.
  int OpenStdio(const LineSettings& settings) {
    NoConsole();
    termios probe{};
    if (int code = MakeLineTermios(settings, probe); code != 0) return code;
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0 || fstat(STDOUT_FILENO, &st) != 0)
      return fail::kBadFileNameOrNumber;
    if (isatty(STDIN_FILENO)) {
      int code = serial_.Adopt(STDIN_FILENO, STDOUT_FILENO, settings);
      if (code == 0) line_ = &serial_;
      askByDefault_ = code == 0;
      return code;
    }
    // A socket or a pipe carries the caller's bytes as they are: a BBS that hands
    // over a raw telnet connection names it in DOOR32.SYS.
    stream_.Adopt(STDIN_FILENO, STDOUT_FILENO, false);
    line_ = &stream_;
    askByDefault_ = true;
    return 0;
  }

  HangupSignals signals_;  // before the console, which must find the handlers in place
  bool consoleWanted_;
  bool consoleTried_ = false;
  std::string dosRoot_;
  double start_;
  bool inputEndedLastWait_ = false;
  double lastPresent_ = 0;
  double lastKeyLook_ = -1;
  TextScreen screen_;
  Console console_;
  std::deque<Key> keys_;
  SerialLine serial_;
  StreamLine stream_;
  CallerLine* line_ = nullptr;  // the one of the two in use
  bool askByDefault_ = false;   // a socket or standard input and output: `auto`
  CallerCodec codec_;
  std::string in_, raw_, encoded_;  // the caller's bytes decoded; scratch
  std::string owed_;  // the end of a glyph a write cut in two, sent before anything else
  std::size_t inPos_ = 0;
  std::string cause_;   // of the last failed file operation
  std::string untold_;  // failure lines for standard error once the console is gone
};

}  // namespace

std::unique_ptr<PosixPlatform> MakePosixPlatform() { return MakePosixPlatform(PosixOptions{}); }

std::unique_ptr<PosixPlatform> MakePosixPlatform(const PosixOptions& options) {
  return std::make_unique<RealPlatform>(options);
}

}  // namespace kvl
