#include "platform/posix/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/clock.h"
#include "platform/posix/dospath.h"
#include "platform/posix/signals.h"
#include "platform/text.h"

namespace kvl {

namespace {

constexpr size_t kMaxBuffered = 65536;
// What a tty takes at once once poll says it has room (the kernel wakes writers
// below 256 bytes queued).
constexpr size_t kSafeWrite = 256;

struct Rate {
  long bits;
  speed_t speed;
};
constexpr Rate kRates[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

bool SpeedFor(const std::string& text, speed_t& speed) {
  if (text.empty() || text.size() > 9) return false;
  long bits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  for (const Rate& r : kRates)
    if (r.bits == bits) {
      speed = r.speed;
      return true;
    }
  return false;
}

// COM1 to COM8, in capitals.
bool IsComName(const std::string& name) {
  return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '8';
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// The framing fields into c_cflag; false for a value the driver does not take.
bool ApplyFraming(const LineSettings& s, termios& t) {
  if (!s.parity.empty()) {
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    if (s.parity == "E")
      t.c_cflag |= PARENB;
    else if (s.parity == "O")
      t.c_cflag |= PARENB | PARODD;
    else if (s.parity == "M")
      t.c_cflag |= PARENB | PARODD | CMSPAR;
    else if (s.parity == "S")
      t.c_cflag |= PARENB | CMSPAR;
    else if (s.parity != "N")
      return false;
  }
  if (!s.dataBits.empty()) {
    tcflag_t size;
    if (s.dataBits == "5")
      size = CS5;
    else if (s.dataBits == "6")
      size = CS6;
    else if (s.dataBits == "7")
      size = CS7;
    else if (s.dataBits == "8")
      size = CS8;
    else
      return false;
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
  }
  if (s.stopBits == "2")
    t.c_cflag |= CSTOPB;
  else if (s.stopBits.empty() || s.stopBits == "1")
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  else
    return false;
  return true;
}

}  // namespace

bool ParseLineSettings(std::string_view text, LineSettings& out) {
  out = LineSettings{};
  size_t colon = text.find(':');
  out.port = UpperCase(Trim(text.substr(0, colon)));
  if (out.port.empty()) return false;
  if (colon == std::string_view::npos) return true;
  std::string_view rest = text.substr(colon + 1);
  std::string* fields[] = {&out.rate, &out.parity, &out.dataBits, &out.stopBits};
  for (std::string* field : fields) {
    size_t comma = rest.find(',');
    *field = UpperCase(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The options after the stop bits (CS, DS, CD, RS, ...) only tell the DOS
  // driver which lines not to watch; this driver watches none.
  return true;
}

std::string PortDevice(const std::string& port, const std::string& folder) {
  std::string name = UpperCase(port);
  if (!IsComName(name)) return {};
  int code = 0;
  std::string link = ResolvePath(folder + "/" + name, false, code);
  if (code == 0) return link;
  return std::string("/dev/ttyS") + static_cast<char>(name[3] - 1);
}

bool PortIsStdio(const std::string& port, const std::string& folder) {
  std::string name = UpperCase(port);
  if (!IsComName(name)) return false;
  int code = 0;
  std::string link = ResolvePath(folder + "/" + name, false, code);
  if (code != 0) return false;
  char target[64];
  ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n > 0) {
    std::string_view to(target, static_cast<size_t>(n));
    if (to == "/dev/stdin" || to == "/dev/fd/0" || to == "/proc/self/fd/0") return true;
  }
  // A link to the very tty (or socket) the door was started on is the same line.
  struct stat entry, in;
  return lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) &&
         stat(link.c_str(), &entry) == 0 && fstat(STDIN_FILENO, &in) == 0 &&
         entry.st_dev == in.st_dev && entry.st_ino == in.st_ino;
}

int MakeLineTermios(const LineSettings& s, termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t.c_cc[VMIN] = 1;  // so that read() gives 0 only at a hang-up, never for "no data yet"
  t.c_cc[VTIME] = 0;
  if (!s.rate.empty()) {
    speed_t speed;
    if (!SpeedFor(s.rate, speed) || cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
      return fail::kIllegalCall;
  }
  return ApplyFraming(s, t) ? 0 : fail::kIllegalCall;
}

SerialLine::~SerialLine() { CloseKeepingDtr(); }

int SerialLine::Open(std::string_view settingsText) {
  if (fd_ >= 0) return fail::kFileAlreadyOpen;
  LineSettings settings;
  if (!ParseLineSettings(settingsText, settings)) return fail::kBadFileName;
  termios probe{};
  if (int code = MakeLineTermios(settings, probe); code != 0) return code;
  std::string device = PortDevice(settings.port);
  if (device.empty()) return fail::kDeviceUnavailable;

  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENXIO:
      case ENODEV:
        return fail::kDeviceUnavailable;
      case EACCES:
      case EPERM:
      case EBUSY:
        return fail::kPermissionDenied;
      default:
        return fail::kDeviceIo;
    }
  }
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    int err = errno;
    close(fd);
    return err == ENOTTY ? fail::kDeviceUnavailable : fail::kDeviceIo;
  }
  termios t = saved;
  MakeLineTermios(settings, t);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int err = errno;
    // Even a failed open must not hang up a caller the BBS handed over.
    termios keep = saved;
    keep.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd, TCSANOW, &keep);
    close(fd);
    return err == EINVAL ? fail::kIllegalCall : fail::kDeviceIo;
  }

  Begin(fd, fd, saved, false);
  return 0;
}

int SerialLine::Adopt(int fd, int writeFd, const LineSettings& settings) {
  if (fd_ >= 0) return fail::kFileAlreadyOpen;
  termios saved;
  if (fd < 0 || writeFd < 0 || !isatty(fd) || tcgetattr(fd, &saved) != 0)
    return fail::kBadFileNameOrNumber;
  termios t = saved;
  if (int code = MakeLineTermios(settings, t); code != 0) return code;
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return errno == EINVAL ? fail::kIllegalCall : fail::kDeviceIo;
  Begin(fd, writeFd, saved, true);
  return 0;
}

void SerialLine::Begin(int fd, int writeFd, const termios& saved, bool borrowed) {
  fd_ = fd;
  writeFd_ = writeFd;
  borrowed_ = borrowed;
  int flags = fcntl(writeFd, F_GETFL);
  blockingWrite_ = flags < 0 || !(flags & O_NONBLOCK);
  if (blockingWrite_) {
    // The BBS's descriptor keeps its flags: the same tty opened again has flags of its
    // own, so a whole screen goes out in one write that never blocks.
    std::string path = "/proc/self/fd/" + std::to_string(writeFd);
    int own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat a, b;
    if (own >= 0 && fstat(own, &a) == 0 && fstat(writeFd, &b) == 0 && S_ISCHR(a.st_mode) &&
        a.st_rdev == b.st_rdev) {
      ownWriteFd_ = writeFd_ = own;
      blockingWrite_ = false;
    } else if (own >= 0) {
      close(own);
    }
  }
  saved_ = saved;
  tcgetattr(fd, &active_);
  lost_ = false;
  rx_.clear();
  rxPos_ = 0;
  int lines = 0;
  modemLines_ = ioctl(fd, TIOCMGET, &lines) == 0;
  // A tty without modem lines has DTR and RTS as the kernel raises them at open.
  softControl_ = modem::kDtr | 2;
  if (modemLines_)
    softControl_ = ((lines & TIOCM_DTR) ? modem::kDtr : 0) | ((lines & TIOCM_RTS) ? 2 : 0);
}

void SerialLine::Fill() {
  // Even on a lost line: what the caller sent before hanging up is still to be read.
  if (fd_ < 0) return;
  DropTaken(rx_, rxPos_, kMaxBuffered);
  char buf[4096];
  while (rx_.size() - rxPos_ < kMaxBuffered) {
    // Only what is there is read, so a descriptor without O_NONBLOCK (the BBS's
    // own, whose flags stay as they are) never blocks.
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    int avail = 0;
    if (!(p.revents & POLLIN) || ioctl(fd_, FIONREAD, &avail) != 0 || avail <= 0) {
      // Readable with nothing to read is a tty that hung up.
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
      return;
    }
    ssize_t n = read(fd_, buf, std::min(sizeof buf, static_cast<size_t>(avail)));
    if (n > 0) {
      rx_.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      lost_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lost_ = true;  // EIO, EPIPE, ECONNRESET, or anything else a live line never gives
    }
    return;
  }
}

void SerialLine::CheckHangup() {
  if (fd_ < 0 || lost_) return;
  // Asked several times for every key and every screen operation: a look every few
  // milliseconds notices a hang-up just as well at a fraction of the system calls.
  double now = CoarseSeconds();
  if (now - lastHangupCheck_ < 0.005) return;
  lastHangupCheck_ = now;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  if (p.revents & POLLIN) Fill();
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
}

int SerialLine::Waiting() {
  if (rxPos_ == rx_.size()) Fill();  // bytes already buffered are enough to go on
  return static_cast<int>(rx_.size() - rxPos_);
}

std::size_t SerialLine::ReadSome(std::string& out, std::size_t max) {
  if (rxPos_ == rx_.size()) Fill();
  std::size_t n = std::min(max, rx_.size() - rxPos_);
  out.append(rx_, rxPos_, n);
  rxPos_ += n;
  return n;
}

int SerialLine::Read() {
  if (rxPos_ == rx_.size()) Fill();
  if (rxPos_ == rx_.size()) return -1;
  return static_cast<unsigned char>(rx_[rxPos_++]);
}

void SerialLine::AwaitRoom(double maxSeconds) {
  if (fd_ < 0 || lost_ || HangupSignalled()) return;
  pollfd p[2] = {{writeFd_, POLLOUT, 0}, {HangupWakeFd(), POLLIN, 0}};
  int r = poll(p, HangupWakeFd() >= 0 ? 2 : 1, static_cast<int>(maxSeconds * 1000) + 1);
  if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
}

std::size_t SerialLine::Write(std::string_view bytes) {
  if (fd_ < 0 || lost_) return bytes.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t size = bytes.size() - done;
    if (blockingWrite_) {
      // A blocking write to a line that takes nothing would hang the door: write
      // a piece the tty takes at once, and only when poll says it has room.
      pollfd p{writeFd_, POLLOUT, 0};
      int r = poll(&p, 1, 0);
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
      if (r <= 0 || !(p.revents & POLLOUT) || lost_) break;
      size = std::min(size, kSafeWrite);
    }
    ssize_t n = write(writeFd_, bytes.data() + done, size);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (HangupSignalled()) break;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    lost_ = true;  // EIO, EPIPE, ECONNRESET: the caller is gone and the bytes with him
    break;
  }
  return lost_ ? bytes.size() : done;
}

int SerialLine::Status() {
  if (fd_ < 0) return 0;
  CheckHangup();
  if (!modemLines_) return modem::kCts | (lost_ ? 0 : modem::kDcd);
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) {
    lost_ = true;
    return modem::kCts;  // nothing to wait for on a line that is gone
  }
  int value = 0;
  if ((lines & TIOCM_CTS) || lost_) value |= modem::kCts;
  if (lines & TIOCM_DSR) value |= 32;
  if (lines & TIOCM_RNG) value |= 64;
  if ((lines & TIOCM_CAR) && !lost_) value |= modem::kDcd;
  return value;
}

int SerialLine::Control() {
  if (fd_ < 0 || !modemLines_) return softControl_;
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) return softControl_;
  return (softControl_ & ~3) | ((lines & TIOCM_DTR) ? modem::kDtr : 0) |
         ((lines & TIOCM_RTS) ? 2 : 0);
}

void SerialLine::SetControl(int value) {
  softControl_ = value & 0xFF;
  if (fd_ < 0 || !modemLines_) return;
  int up = 0, down = 0;
  ((value & modem::kDtr) ? up : down) |= TIOCM_DTR;
  ((value & 2) ? up : down) |= TIOCM_RTS;
  ioctl(fd_, TIOCMBIS, &up);
  ioctl(fd_, TIOCMBIC, &down);
}

void SerialLine::Suspend() {
  if (fd_ < 0) return;
  termios t = saved_;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd_, TCSANOW, &t);
}

void SerialLine::Resume() {
  if (fd_ >= 0) tcsetattr(fd_, TCSANOW, &active_);
}

void SerialLine::CloseKeepingDtr() {
  if (fd_ < 0) return;
  softControl_ |= modem::kDtr;
  if (modemLines_) {
    int dtr = TIOCM_DTR;
    ioctl(fd_, TIOCMBIS, &dtr);
  }
  // The line's own settings back, but never HUPCL on a line the door closes: the
  // close must not drop DTR. A borrowed line is not closed here and gets all of its
  // settings back. A live line first sends what it holds; a dead one has nobody to
  // send to.
  termios t = saved_;
  if (!borrowed_) t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd_, lost_ ? TCSANOW : TCSADRAIN, &t);
  if (!borrowed_) close(fd_);  // the BBS's own descriptor stays open for the BBS
  if (ownWriteFd_ >= 0) close(ownWriteFd_);
  fd_ = writeFd_ = ownWriteFd_ = -1;
}

}  // namespace kvl
