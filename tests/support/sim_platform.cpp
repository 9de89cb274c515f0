#include "tests/support/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kvl::test {

namespace {
constexpr int kDaysIn[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}

SimPlatform::SimPlatform() { SetClock(10, 0, 0); }

void SimPlatform::Type(std::string_view keys) {
  for (char c : keys) Press(Key::Byte(static_cast<unsigned char>(c)));
}

void SimPlatform::Press(Key k) { script_.push_back(Step{Step::kKey, k, {}, 0, false}); }

void SimPlatform::CallerTypes(std::string_view bytes) {
  if (bytes.empty()) return;  // an empty step would never leave the script
  script_.push_back(Step{Step::kCaller, {}, std::string(bytes), 0, false});
}

void SimPlatform::Advance(double seconds) {
  script_.push_back(Step{Step::kAdvance, {}, {}, seconds, false});
}

void SimPlatform::DropCarrierNow() { script_.push_back(Step{Step::kDrop, {}, {}, 0, false}); }

void SimPlatform::SetCtsAtWait(bool up) { script_.push_back(Step{Step::kCts, {}, {}, 0, up}); }

void SimPlatform::HangupSignal() { script_.push_back(Step{Step::kHangup, {}, {}, 0, false}); }

void SimPlatform::SetClock(int hour, int minute, int second, int month, int day, int year) {
  base_ = DateTime{year, month, day, hour, minute, second, 0};
  baseSeconds_ = hour * 3600 + minute * 60 + second - mono;
}

DateTime SimPlatform::Now() {
  double t = baseSeconds_ + mono;
  DateTime d = base_;
  long whole = static_cast<long>(std::floor(t));
  d.fraction = t - whole;
  long days = whole / 86400;
  whole %= 86400;
  d.hour = static_cast<int>(whole / 3600);
  d.minute = static_cast<int>(whole / 60 % 60);
  d.second = static_cast<int>(whole % 60);
  for (; days > 0; --days) {
    if (++d.day > kDaysIn[d.month]) {
      d.day = 1;
      if (++d.month > 12) {
        d.month = 1;
        ++d.year;
      }
    }
  }
  return d;
}

bool SimPlatform::OutputQuiet(double) {
  bool said = quiet && !hangup && lineOpen && (status & modem::kDcd) &&
              (script_.empty() || script_.front().kind != Step::kKey);
  quietAnswers += said;
  return said;
}

std::optional<Key> SimPlatform::ReadKey() {
  if (!script_.empty() && script_.front().kind == Step::kKey) {
    Key k = script_.front().key;
    script_.pop_front();
    return k;
  }
  return std::nullopt;
}

int SimPlatform::OpenLine(const std::string& settings) {
  openedSettings = settings;
  if (openResult == 0) lineOpen = true;
  return openResult;
}

int SimPlatform::OpenHandle(int fd, HandleKind kind) {
  openedHandle = fd;
  openedKind = kind;
  if (openResult == 0) lineOpen = true;
  return openResult;
}

std::size_t SimPlatform::LineWrite(std::string_view bytes) {
  if (!lineOpen) throw std::logic_error("write to a closed line");
  if (++writes > writeLimit || received.size() > receivedLimit)
    throw std::runtime_error("the door never stopped writing");
  std::size_t n = bytes.size();
  if (!(status & modem::kDcd)) return n;  // lost with the caller
  if (takeAtMost > 0) n = std::min(n, takeAtMost);
  if (refuseWrites > 0) {
    --refuseWrites;
    n = 0;
  }
  received.append(bytes.substr(0, n));
  writeLog.emplace_back(bytes.substr(0, n));
  if (dropCarrierAfterWrites >= 0 && writes >= dropCarrierAfterWrites) status &= ~modem::kDcd;
  return n;
}

int SimPlatform::LineWaiting() {
  if (!lineOpen || script_.empty() || script_.front().kind != Step::kCaller) return 0;
  return static_cast<int>(script_.front().bytes.size());
}

int SimPlatform::LineRead() {
  if (LineWaiting() == 0) return -1;
  Step& s = script_.front();
  int b = static_cast<unsigned char>(s.bytes[0]);
  s.bytes.erase(0, 1);
  if (s.bytes.empty()) script_.pop_front();
  return b;
}

void SimPlatform::CloseLineKeepingDtr(bool readBeforeClose) {
  auto read = [&] {
    lineLog.push_back("read-control");
    return control;
  };
  int v = 0;
  if (readBeforeClose) v = read() | modem::kDtr;
  lineLog.push_back("close");
  lineOpen = false;
  control &= ~0x09;  // closing the driver drops DTR and OUT2
  if (!readBeforeClose) v = read() | modem::kDtr;
  lineLog.push_back("write-control " + std::to_string(v));
  control = v;
}

void SimPlatform::SetBiosByte(int offset, int value) {
  ++biosWrites;
  bios[offset & 3] = value;
}

void SimPlatform::TakeTimedSteps() {
  while (!script_.empty()) {
    Step& s = script_.front();
    if (s.kind == Step::kAdvance) {
      mono += s.seconds;
    } else if (s.kind == Step::kDrop) {
      status &= ~modem::kDcd;
    } else if (s.kind == Step::kCts) {
      status = s.flag ? (status | modem::kCts) : (status & ~modem::kCts);
    } else if (s.kind == Step::kHangup) {
      hangup = true;
    } else {
      return;
    }
    script_.pop_front();
  }
}

void SimPlatform::Wait(double maxSeconds) {
  if (++waits > waitLimit) throw std::runtime_error("the door never stopped waiting");
  if (script_.empty() && whenIdle) whenIdle();
  bool inputReady = !script_.empty() && (script_.front().kind == Step::kKey ||
                                         (script_.front().kind == Step::kCaller && lineOpen));
  if (inputReady) {
    mono += 0.001;
    return;
  }
  if (!script_.empty()) {
    TakeTimedSteps();
    return;
  }
  mono += maxSeconds;
}

void SimPlatform::Sleep(double seconds) {
  if (++waits > waitLimit) throw std::runtime_error("the door never stopped waiting");
  TakeTimedSteps();
  mono += seconds;
}

bool SimPlatform::InjectedFailure(int& code) {
  ++fileOps;
  if (failNthFileOp > 0 && fileOps == failNthFileOp) {
    code = failCode;
    return true;
  }
  return false;
}

int SimPlatform::ReadFile(const std::string& path, std::string& content) {
  int code = 0;
  if (InjectedFailure(code)) return code;
  if (auto f = readFailure.find(path); f != readFailure.end()) return f->second;
  if (path.empty()) return fail::kBadFileName;  // as the Linux platform answers
  auto it = files.find(path);
  if (it == files.end()) return fail::kFileNotFound;
  content = it->second;
  return 0;
}

int SimPlatform::ReplaceFile(const std::string& path, std::string_view content) {
  int code = 0;
  if (InjectedFailure(code)) return code;
  if (auto f = writeFailure.find(path); f != writeFailure.end()) return f->second;
  if (path.empty()) return fail::kBadFileName;
  files[path] = std::string(content);
  return 0;
}

int SimPlatform::AppendFile(const std::string& path, std::string_view content) {
  int code = 0;
  if (InjectedFailure(code)) return code;
  if (auto f = appendFailure.find(path); f != appendFailure.end()) return f->second;
  files[path] += content;
  return 0;
}

int SimPlatform::LockFile(const std::string&, double timeoutSeconds,
                          std::unique_ptr<FileLock>& lock) {
  if (whenLocking) whenLocking();
  int code = 0;
  if (InjectedFailure(code)) return code;
  if (lockFailure) return lockFailure;
  if (lockHeldSeconds > timeoutSeconds) {
    mono += timeoutSeconds;
    return fail::kPermissionDenied;
  }
  mono += lockHeldSeconds;
  lock = std::make_unique<FileLock>();
  return 0;
}

}  // namespace kvl::test
