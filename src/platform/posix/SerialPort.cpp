// The serial port on Linux: termios raw 19200 8N1, exclusive, with the read time-out of a
// Windows COMMTIMEOUTS read of one byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/port.h"

namespace kovra {

namespace {

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Errors that mean the device itself has gone: a USB adapter unplugged (its node removed), a
// pseudo-terminal whose other side has closed. Nothing that comes later on this descriptor.
bool MeansGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

// A hung-up line (HUP, which CLOCAL leaves only to a vanished device), an error or a closed
// descriptor.
bool HungUp(short revents) {
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

class TPosixSerialPort final : public TSerialPort {
 public:
  static constexpr size_t kMaxWaiting = 65536;

  explicit TPosixSerialPort(int fd) : fd_(fd) {}
  ~TPosixSerialPort() override { close(fd_); }

  void ApplyLineSettings() override {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
    // DTR up while the port is open, RTS kept low (no hardware flow control).
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd_, TIOCMBIS, &dtr);
    ioctl(fd_, TIOCMBIC, &rts);
  }

  void ApplyTimeouts(const TTimeouts& t) override {
    // A read of one byte gives up after the constant plus one per-byte share.
    readTimeoutMs_ = static_cast<uint64_t>(t.readTotalConstant) + t.readTotalPerByte;
    writeTimeoutMs_ = t.writeTotalConstant;
    writePerByteMs_ = t.writeTotalPerByte;
  }

  bool ReadByte(uint8_t& byte) override {
    // One read takes whatever has arrived; the bytes not yet asked for wait here, in order,
    // just as they would in the system's queue. A reply then costs a few system calls, not
    // two per byte.
    if (next_ < end_) {
      byte = buffer_[next_++];
      return true;
    }
    const uint64_t deadline = MonotonicMs() + readTimeoutMs_;
    for (;;) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(deadline - now));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && (p.revents & POLLIN)) {
        // A hung-up line may still hand out what had arrived before; only a failed read
        // tells that it is gone.
        const ssize_t n = read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
          byte = buffer_[0];
          next_ = 1;
          end_ = static_cast<size_t>(n);
          return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file on a terminal line is a hang-up.
        NoteFailure(n == 0 ? EIO : errno);
      } else if (r > 0 && HungUp(p.revents)) {
        gone_ = true;
      }
      if (r == 0) return false;
      // Hang-up or an I/O error: silence, but only once the time-out has run out.
      const uint64_t left = deadline > MonotonicMs() ? deadline - MonotonicMs() : 0;
      SleepMs(left);
      return false;
    }
  }

  void TakeWaiting(std::vector<uint8_t>& out) override {
    out.insert(out.end(), buffer_ + next_, buffer_ + end_);
    next_ = end_ = 0;
    // The descriptor is non-blocking: a read of an empty queue returns at once. The bound
    // keeps a line that talks faster than we read from holding the exchange.
    while (out.size() < kMaxWaiting) {
      const ssize_t n = read(fd_, buffer_, sizeof buffer_);
      if (n > 0) {
        out.insert(out.end(), buffer_, buffer_ + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        gone_ = true;
      } else if (errno != EAGAIN) {
        NoteFailure(errno);
      }
      break;
    }
  }

  void Write(const uint8_t* data, size_t count) override {
    const uint64_t deadline =
        MonotonicMs() + writeTimeoutMs_ + static_cast<uint64_t>(writePerByteMs_) * count;
    size_t done = 0;
    while (done < count) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) return;
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, static_cast<int>(deadline - now));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0 && HungUp(p.revents)) gone_ = true;
      if (r <= 0 || !(p.revents & POLLOUT)) return;
      const ssize_t n = write(fd_, data + done, count - done);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        NoteFailure(errno);
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  bool Gone() const override { return gone_; }

 private:
  void NoteFailure(int error) {
    if (MeansGone(error)) gone_ = true;
  }

  int fd_;
  bool gone_ = false;
  uint8_t buffer_[256];
  size_t next_ = 0, end_ = 0;
  uint64_t readTimeoutMs_ = 910;
  uint64_t writeTimeoutMs_ = 500;
  uint32_t writePerByteMs_ = 10;
};

}  // namespace

std::unique_ptr<TSerialPort> OpenSystemSerialPort(const std::string& name) {
  // Non-blocking only for the open itself (a modem line must not hold it); reads are polled.
  const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only a terminal line is a serial port: frames written into a file named by mistake would
  // overwrite it, and its reads would never answer.
  if (!isatty(fd)) {
    close(fd);
    return nullptr;
  }
  // No sharing: a second open of an open port fails, as on Windows.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  return std::make_unique<TPosixSerialPort>(fd);
}

}  // namespace kovra
