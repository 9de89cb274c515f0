// The caller's line on a Linux tty: termios raw at the driver settings' rate and
// framing, carrier loss seen on any line, modem lines where the tty has them.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "platform/posix/line.h"

namespace kvl {

// The PC serial driver's settings text "COM1:2400,N,8,1,CS,DS,CD", fields split.
// Empty fields are left empty; rate may be empty ("COM1:,N,8,1" or "COM1:").
struct LineSettings {
  std::string port;  // upper-cased, without the colon
  std::string rate;
  std::string parity;
  std::string dataBits;
  std::string stopBits;
};

// False when the text has no port name.
bool ParseLineSettings(std::string_view text, LineSettings& out);

// The line's settings made from those it had: raw, CLOCAL, no CRTSCTS or
// HUPCL, and the rate and framing of `s` (an empty field leaves the setting).
// 0, or 5 for a value the driver does not take.
int MakeLineTermios(const LineSettings& s, termios& t);

// The device for a port name: an entry named so (letter case aside) in `folder`
// (the door's folder), else /dev/ttyS0../dev/ttyS7 for COM1..COM8; empty for
// other names.
std::string PortDevice(const std::string& port, const std::string& folder = ".");

// The port is a link in `folder` to /dev/stdin (or to the file on descriptor 0):
// the caller is on the door's own standard input and output.
bool PortIsStdio(const std::string& port, const std::string& folder = ".");

class SerialLine : public CallerLine {
 public:
  SerialLine() = default;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;
  ~SerialLine() override;  // closes keeping DTR, settings put back

  // 0 or a failure code: 68 no such device, 70 refused, 5 a setting the driver
  // does not take, 57 any other.
  int Open(std::string_view settings);
  // A tty the BBS left open: read on `fd`, written on `writeFd` (the same, or
  // standard output). Its settings are changed as Open changes a port's and put
  // back at the close, which leaves it open; its file flags are never touched.
  // 0, 52 for no tty, or a failure code as Open's.
  int Adopt(int fd, int writeFd, const LineSettings& settings);
  bool IsOpen() const override { return fd_ >= 0; }
  int Fd() const override { return fd_; }
  bool CarrierLost() const override { return lost_; }

  std::size_t Write(std::string_view bytes) override;
  void AwaitRoom(double maxSeconds) override;
  int Waiting() override;
  int Read() override;
  std::size_t ReadSome(std::string& out, std::size_t max) override;
  void Fill() override;
  void NoteHangup() override { lost_ = true; }

  int Status() override;
  int Control() override;
  void SetControl(int value) override;
  void CloseKeepingDtr() override;
  void Suspend() override;
  void Resume() override;

 private:
  void Begin(int fd, int writeFd, const termios& saved, bool borrowed);
  void CheckHangup();

  int fd_ = -1;
  int writeFd_ = -1;
  bool borrowed_ = false;       // the BBS's descriptor: never closed here
  bool blockingWrite_ = false;  // its writes could block: written after poll, in small pieces
  int ownWriteFd_ = -1;         // the tty opened again for writes that never block
  termios saved_{};
  termios active_{};  // the door's own settings of the line
  bool lost_ = false;
  double lastHangupCheck_ = -1;
  bool modemLines_ = false;
  int softControl_ = 0;  // the control register's bits the tty has no line for
  std::string rx_;
  size_t rxPos_ = 0;
};

}  // namespace kvl
