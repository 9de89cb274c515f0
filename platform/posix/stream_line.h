// The caller's line on a socket (or a pipe) the BBS left open: the carrier is
// the connection, clear-to-send is room to write, DTR is leaving it open.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/line.h"
#include "platform/posix/telnet.h"
#include "platform/posix/websocket_frames.h"

namespace kvl {

class StreamLine : public CallerLine {
 public:
  StreamLine() = default;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;
  ~StreamLine() override { CloseKeepingDtr(); }

  // Reads `fd`, writes `writeFd` (the same, or standard output); with `telnet`
  // the telnet protocol runs on it. Neither descriptor's flags are changed and
  // neither is shut down or closed, but after a WebSocket close. 0, or 55 when a
  // line is open already.
  enum class Framing { kNone, kWebSocket };
  int Adopt(int fd, int writeFd, bool telnet, Framing framing = Framing::kNone);
  bool IsOpen() const override { return fd_ >= 0; }
  int Fd() const override { return fd_; }
  bool CarrierLost() const override { return lost_; }
  bool Stalled() const override { return stalled_; }
  bool QuietAt(double now) const override;
  bool PeerEchoes() const override { return useTelnet_ && telnet_.PeerEchoes(); }

  std::size_t Write(std::string_view bytes) override;
  void AwaitRoom(double maxSeconds) override;
  int Waiting() override;
  int Read() override;
  std::size_t ReadSome(std::string& out, std::size_t max) override;
  void Fill() override;
  void NoteHangup() override { lost_ = true; }
  double WakeAt() const override;

  int Status() override;
  int Control() override { return control_; }
  void SetControl(int value) override { control_ = value & 0xFF; }
  void CloseKeepingDtr() override;
  // For tests: each write takes at most `most` bytes of the wire (0: what the system takes).
  void CapWrites(std::size_t most) { writeCap_ = most; }
  // A peer that takes none of the telnet answers owed it this long is a stalled line, as a
  // modem holding clear-to-send low is.
  void SetStallSeconds(double seconds) { stallSeconds_ = seconds; }
  // For tests: the WebSocket keep-alive's ping and silence, in place of 30 and 60 seconds.
  void SetKeepAliveSeconds(double ping, double silence) {
    pingSeconds_ = ping;
    silenceSeconds_ = silence;
  }

 private:
  // Sends what it can of `bytes` now; the rest stays in it.
  void SendSome(std::string& bytes);
  // Sends what it can of `size` bytes at `at` now; how many went.
  std::size_t SendPart(const char* at, std::size_t size);
  bool Writable();
  // True for a moment after a read found the stream empty; see Fill.
  bool EmptyJustNow() const;
  // WebSocket: the caller's frames taken in; the keep-alive; what is owed sent,
  // waiting up to `seconds` for room; the close sent (it is in replies_) and the
  // line lost.
  void TakeFrames(std::string_view got);
  void KeepAlive();
  void SendOwed(double seconds);
  void EndFrames();

  int fd_ = -1, writeFd_ = -1;
  bool readSocket_ = false, writeSocket_ = false;
  bool blockingWrite_ = false;
  bool useTelnet_ = false;
  bool lost_ = false;
  bool stalled_ = false;  // telnet answers untaken for the time-out
  bool room_ = false;
  double lastLook_ = -1;  // when Status last looked at the connection
  double emptyAt_ = -1;   // when a read last found nothing more to take
  int control_ = 0;
  std::size_t writeCap_ = 0;
  double stallSeconds_ = 60;
  TelnetMachine telnet_;
  std::string replies_;    // telnet answers not yet sent
  std::string tail_;       // the second byte of a telnet pair (or the rest of a frame) a write cut
  std::string wire_;       // the telnet encoding of the write being made
  int savedNoDelay_ = -1;  // TCP_NODELAY as found, while the door has it set
  std::string rx_;
  size_t rxPos_ = 0;
  bool frames_ = false;  // WebSocket: each write one binary frame, telnet inside
  FrameReader frameReader_;
  std::string decoded_, frame_;  // scratch: the frames' data, a write's frame
  double lastHeard_ = 0;
  bool pinged_ = false;
  double pingSeconds_ = kPingSeconds, silenceSeconds_ = kSilenceSeconds;
};

}  // namespace kvl
