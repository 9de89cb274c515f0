#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/clock.h"
#include "platform/posix/dospath.h"
#include "platform/posix/signals.h"

namespace kvl {

namespace {

class FdLock : public FileLock {
 public:
  explicit FdLock(int fd) : fd_(fd) {}
  ~FdLock() override { close(fd_); }

 private:
  int fd_;
};

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens without waiting (a FIFO's open would wait for a writer, for ever) and takes
// only a regular file, or a character device where `device` allows it. 0 and the
// descriptor, or a failure code.
int OpenExisting(const std::string& path, int flags, bool device, int& fd) {
  // A signal that is no request to end the call (a stop and a continue) is tried again.
  do fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR && !HangupSignalled());
  // ENXIO: a FIFO no one reads, or a socket.
  if (fd < 0) return errno == ENXIO ? fail::kPathFileAccess : FileErrorCode(errno);
  struct stat st;
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (device && S_ISCHR(st.st_mode)))) {
    // A regular file never blocks; a device keeps O_NONBLOCK, so it cannot either.
    if (S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
  }
  close(fd);
  fd = -1;
  return fail::kPathFileAccess;  // a folder, a FIFO, a socket: no file to read or write
}

}  // namespace

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A device opened without blocking: room within a minute, or it takes nothing.
      pollfd room{fd, POLLOUT, 0};
      if (errno == EAGAIN && poll(&room, 1, 60000) > 0) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return p;
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return p;
    p = target[0] == '/' ? target : DirName(p) + "/" + target;
  }
  return p;
}

int ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  int fd;
  if (int code = OpenExisting(path, O_RDONLY, false, fd)) return code;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = FileErrorCode(errno);
      close(fd);
      content.clear();
      return code;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

namespace {

// A save killed half-way leaves its temporary file: take away those of processes
// gone long since. A live save holds its file for milliseconds, so age alone is
// proof; a process that is still there keeps its file whatever its age.
void RemoveAbandonedTemps(const std::string& real) {
  constexpr time_t kAbandoned = 10 * 60;
  std::string dir = DirName(real);
  std::string base = real.substr(real.find_last_of('/') + 1) + ".";
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return;
  time_t now = time(nullptr);
  while (dirent* e = readdir(folder)) {
    std::string_view name = e->d_name;
    if (name.size() <= base.size() + 4 || name.substr(0, base.size()) != base ||
        name.substr(name.size() - 4) != ".tmp")
      continue;
    std::string_view digits = name.substr(base.size(), name.size() - base.size() - 4);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (pid == getpid() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime < kAbandoned || kill(pid, 0) == 0 || errno != ESRCH)
      continue;
    unlink(path.c_str());
  }
  closedir(folder);
}

}  // namespace

int ReplaceWholeFile(const std::string& path, std::string_view content) {
  const std::string real = FollowLinks(path);
  const std::string dir = DirName(real);
  const std::string temp = real + "." + std::to_string(getpid()) + ".tmp";

  struct stat old;
  bool hadOld = stat(real.c_str(), &old) == 0;
  if (hadOld && S_ISCHR(old.st_mode)) {
    // A device cannot be replaced (as root that would replace /dev/null): it takes the bytes.
    int fd;
    if (int code = OpenExisting(real, O_WRONLY, true, fd)) return code;
    int err = WriteAll(fd, content);
    close(fd);
    return err == 0 ? 0 : FileErrorCode(err);
  }
  // A folder, a FIFO or a socket is never replaced by a file.
  if (hadOld && !S_ISREG(old.st_mode)) return fail::kPathFileAccess;
  // A file this process may not write is kept, though the folder would let a new one
  // take its name; one without write bits is read-only even to root.
  if (hadOld &&
      ((old.st_mode & 0222) == 0 || faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0))
    return fail::kPermissionDenied;

  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Our own pid's name: left by an earlier process that had this pid.
    unlink(temp.c_str());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) return fail::kPathFileAccess;  // a folder at the temporary name
    return err == ENOENT ? fail::kPathNotFound : FileErrorCode(err);
  }

  int err = WriteAll(fd, content);
  if (err == 0 && fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (err == 0 && hadOld) {
    // Owner first: fchown may clear set-id bits that fchmod then puts back. Only
    // root may give a file away, so a failed fchown is no failure.
    [[maybe_unused]] int owned = fchown(fd, old.st_uid, old.st_gid);
    if (fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  }
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && rename(temp.c_str(), real.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return FileErrorCode(err);
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);  // the rename itself lasting; some file systems refuse, which is harmless
    close(dfd);
  }
  RemoveAbandonedTemps(real);
  return 0;
}

int AppendToFile(const std::string& path, std::string_view content) {
  int fd;
  if (int code = OpenExisting(path, O_WRONLY | O_APPEND | O_CREAT, true, fd)) return code;
  int err = WriteAll(fd, content);
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err == 0 ? 0 : FileErrorCode(err);
}

namespace {

// A lock named after a file (KVL.SCO.LCK after KVL.SCO) lies beside that file's real
// path, as its temporary file does: folders sharing the file through a link share it.
std::string LockBesideRealFile(const std::string& path) {
  if (path.size() <= 4 || strcasecmp(path.c_str() + path.size() - 4, ".LCK") != 0) return path;
  int code = 0;
  std::string file = ResolvePath(path.substr(0, path.size() - 4), false, code);
  if (code != 0) return path;
  std::string real = FollowLinks(file);
  return real == file ? path : real + path.substr(path.size() - 4);
}

// A lock waited for in a thread blocked in flock(2): the kernel hands the lock on the
// moment it is let go, in turn, where naps between tries would leave it to chance.
struct LockWait {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  bool done = false, abandoned = false;
  int err = 0;
};

// The wait for `fd`, whose lock is held elsewhere: 0 with `lock` holding `fd`, or a
// failure code with `fd` closed (now, or by the thread once flock returns).
int AwaitLock(int fd, double timeoutSeconds, std::unique_ptr<FileLock>& lock,
              const std::function<bool()>& giveUp) {
  auto wait = std::make_shared<LockWait>();
  wait->fd = fd;
  // The thread takes no signal: the door's own (SIGALRM, the real-time ones, a hang-up)
  // stay the call's, and none is needed to end the wait.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  bool started = true;
  try {
    std::thread([wait] {
      int r;
      do r = flock(wait->fd, LOCK_EX);
      while (r != 0 && errno == EINTR);
      std::lock_guard<std::mutex> hold(wait->m);
      wait->done = true;
      wait->err = r == 0 ? 0 : errno;
      if (wait->abandoned)
        close(wait->fd);  // no one waits any more: the lock goes as it came
      else
        wait->cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    close(fd);
    return fail::kPermissionDenied;
  }
  // The wait looks up from the lock this often to see whether the caller has gone.
  constexpr double kLookSeconds = 0.05;
  const double deadline = MonotonicSeconds() + timeoutSeconds;
  std::unique_lock<std::mutex> hold(wait->m);
  while (!wait->done) {
    double left = deadline - MonotonicSeconds();
    bool gone = giveUp && giveUp();
    if (gone || left <= 0) {
      wait->abandoned = true;  // the thread lets the file go when flock returns
      return gone ? fail::kDeviceTimeout : fail::kPermissionDenied;
    }
    wait->cv.wait_for(hold, std::chrono::duration<double>(std::min(left, kLookSeconds)));
  }
  if (wait->err != 0) {
    close(fd);
    return FileErrorCode(wait->err);
  }
  lock = std::make_unique<FdLock>(fd);
  return 0;
}

}  // namespace

int LockPath(const std::string& given, double timeoutSeconds, std::unique_ptr<FileLock>& lock,
             const std::function<bool()>& giveUp) {
  lock.reset();
  const std::string path = LockBesideRealFile(given);
  int fd;
  int code = OpenExisting(path, O_RDWR | O_CREAT, false, fd);
  // flock needs no write access; a lock file that is not there and cannot be made is
  // still the refused write.
  if (code == fail::kPermissionDenied && OpenExisting(path, O_RDONLY, false, fd) == 0) code = 0;
  if (code != 0) return code;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock = std::make_unique<FdLock>(fd);
      return 0;
    }
    if (errno != EINTR) break;
  }
  if (errno != EWOULDBLOCK) {
    int err = errno;
    close(fd);
    return FileErrorCode(err);
  }
  return AwaitLock(fd, timeoutSeconds, lock, giveUp);
}

}  // namespace kvl
