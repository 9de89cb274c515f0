// A scripted machine for scenario tests: a settable clock that jumps ahead
// while the door waits with nothing scripted, scripted local keys and caller
// bytes, a caller line with settable CTS and DCD, an observable control
// register and BIOS word, and in-memory files with failures on demand.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kvl::test {

class SimPlatform : public Platform {
 public:
  SimPlatform();

  // ---- script, consumed in order ----
  void Type(std::string_view keys);  // local keyboard, one byte a key
  void Press(Key k);
  void CallerTypes(std::string_view bytes);
  void Advance(double seconds);  // time passing while the door waits
  void DropCarrierNow();         // at the next wait
  void SetCtsAtWait(bool up);
  void HangupSignal();

  // ---- clock ----
  void SetClock(int hour, int minute, int second, int month = 4, int day = 2, int year = 1992);
  double mono = 0;  // seconds since the simulated boot

  // What RandomValue gives, the operating system's random source in a real run.
  std::uint32_t randomValue = 12345;

  // ---- line ----
  bool lineOpen = false;
  std::string openedSettings;
  int openResult = 0;  // what OpenLine returns
  int openedHandle = -1;
  HandleKind openedKind = HandleKind::kSerial;
  std::string received;  // every byte the caller received
  // What the caller holds once the door hands over what it has gathered (as it does
  // at its next wait) while clear-to-send and the carrier are up.
  std::string& Received() {
    if (flushDoor && (status & modem::kCts) && (status & modem::kDcd)) flushDoor();
    return received;
  }
  std::function<void()> flushDoor;  // set while a call of the scenario helpers runs
  int status = modem::kCts | modem::kDcd;
  int control = 0x0B;                // DTR, RTS and OUT2 as a serial driver leaves them
  std::vector<std::string> lineLog;  // "read-control", "close", "write-control N"
  int dropCarrierAfterWrites = -1;   // the carrier goes after this many writes
  int writes = 0;
  std::size_t takeAtMost = 0;         // a line that takes only this much of a write (0: all)
  int refuseWrites = 0;               // this many writes find the line full and take nothing
  std::vector<std::string> writeLog;  // what each write took, in order
  int bios[4] = {0, 0, 0, 0};
  int biosWrites = 0;

  // ---- files ----
  std::map<std::string, std::string> files;
  std::map<std::string, int> readFailure, writeFailure, appendFailure;
  int failNthFileOp = 0;  // the Nth file operation fails with failCode
  int failCode = 0;
  int fileOps = 0;
  int lockFailure = 0;
  // Another node holds the lock this long from the moment the door asks for it.
  double lockHeldSeconds = 0;
  std::function<void()> whenLocking;  // at the start of every LockFile

  // Guards against a door that never ends: Wait() calls, and line writes or bytes received,
  // before a test fails.
  long waitLimit = 5'000'000;
  long writeLimit = 5'000'000;
  std::size_t receivedLimit = std::size_t{64} << 20;
  long waits = 0;
  int presents = 0;
  bool hangup = false;
  // Called when the door waits and the script is used up: a test playing the
  // caller looks at both screens there and scripts what comes next.
  std::function<void()> whenIdle;

  // ---- Platform ----
  DateTime Now() override;
  double Monotonic() override { return mono; }
  // What a real platform says between its looks: with `quiet`, nothing for the output
  // operations to check while no key is next in the script and the carrier is up.
  bool quiet = false;
  int quietAnswers = 0;  // how often it said so
  bool OutputQuiet(double) override;
  std::uint32_t RandomValue() override { return randomValue; }
  TextScreen& Screen() override { return screen_; }
  void Present() override { ++presents; }
  std::optional<Key> ReadKey() override;
  int OpenLine(const std::string& settings) override;
  int OpenHandle(int fd, HandleKind kind) override;
  bool LineOpen() const override { return lineOpen; }
  std::size_t LineWrite(std::string_view bytes) override;
  int LineWaiting() override;
  int LineRead() override;
  int ModemStatus() override { return status; }
  void CloseLineKeepingDtr(bool readBeforeClose) override;
  int BiosByte(int offset) override { return bios[offset & 3]; }
  void SetBiosByte(int offset, int value) override;
  void Wait(double maxSeconds) override;
  void Sleep(double seconds) override;
  bool HangupRequested() override { return hangup; }
  int ReadFile(const std::string& path, std::string& content) override;
  int ReplaceFile(const std::string& path, std::string_view content) override;
  int AppendFile(const std::string& path, std::string_view content) override;
  int LockFile(const std::string& path, double timeoutSeconds,
               std::unique_ptr<FileLock>& lock) override;

  bool ScriptDone() const { return script_.empty(); }

 private:
  struct Step {
    enum Kind { kKey, kCaller, kAdvance, kDrop, kCts, kHangup } kind;
    Key key{};
    std::string bytes;
    double seconds = 0;
    bool flag = false;
  };
  bool InjectedFailure(int& code);
  void TakeTimedSteps();

  std::deque<Step> script_;
  TextScreen screen_;
  DateTime base_;
  double baseSeconds_ = 0;  // time of day at mono 0
};

}  // namespace kvl::test
