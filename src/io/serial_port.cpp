#include "io/serial_port.hpp"

// Only the kernel's termios2 definitions: <termios.h> declares a different
// struct termios under the same name and must stay out of this file.
#include <asm/termbits.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hot.hpp"

namespace jointbus::io {
namespace {

constexpr tcflag_t kIflagOff =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t kOflagOff = OPOST;
constexpr tcflag_t kLflagOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kCflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
constexpr tcflag_t kCflagOn = CS8 | CREAD | CLOCAL;

// poll() takes whole milliseconds as an int: round up so that a short
// non-zero time-out still waits, and saturate rather than wrap.
int to_poll_ms(Duration d) {
    constexpr std::uint64_t cap = INT_MAX;
    if (d.secs >= cap / 1000) return INT_MAX;
    std::uint64_t ms = d.secs * 1000 + (std::uint64_t{d.nanos} + 999'999) / 1'000'000;
    return ms > cap ? INT_MAX : static_cast<int>(ms);
}

// Raw 8N1, no flow control, exact speed, reads driven by poll().
IoError configure(int fd, std::uint32_t baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return IoError::os(errno);
    t.c_iflag &= ~kIflagOff;
    t.c_oflag &= ~kOflagOff;
    t.c_lflag &= ~kLflagOff;
    // BOTHER for every rate, so standard and custom speeds take one path;
    // the same in the input field so input speed is not left at "as output".
    t.c_cflag &= ~(kCflagMask | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= kCflagOn | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0) return IoError::os(errno);

    // Drivers may silently ignore what they cannot do. The speed is not
    // compared: drivers legitimately report the nearest rate they achieved.
    termios2 got{};
    if (::ioctl(fd, TCGETS2, &got) != 0) return IoError::os(errno);
    if ((got.c_iflag & kIflagOff) != 0 || (got.c_oflag & kOflagOff) != 0 ||
        (got.c_lflag & kLflagOff) != 0 || (got.c_cflag & kCflagMask) != kCflagOn ||
        got.c_cc[VMIN] != 0 || got.c_cc[VTIME] != 0)
        return IoError::of(IoError::Code::SettingsMismatch);

    // O_NONBLOCK was only needed so that open() would not wait for carrier.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return IoError::os(errno);
    return {};
}

}  // namespace

IoError SerialPort::open(const char* path, std::size_t path_len, std::uint32_t baud,
                         Duration read_timeout, std::unique_ptr<SerialPort>& out) {
    // A NUL inside the name would silently open a different, shorter path.
    if (path_len != 0 && std::memchr(path, '\0', path_len) != nullptr)
        return IoError::os(EINVAL);
    // Speed 0 means "hang up" to tty drivers, which drops DTR.
    if (baud == 0) return IoError::os(EINVAL);
    char cpath[PATH_MAX];
    if (path_len >= sizeof cpath) return IoError::os(ENAMETOOLONG);
    if (path_len != 0) std::memcpy(cpath, path, path_len);
    cpath[path_len] = '\0';

    int fd;
    do {
        fd = ::open(cpath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return IoError::os(errno);

    // Lock before TIOCEXCL: the exclusive flag belongs to the tty, not to
    // our descriptor, so a loser (root passes TIOCEXCL) clearing it on the
    // way out would strip the winner's protection.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        return e == EWOULDBLOCK ? IoError::of(IoError::Code::LockHeld) : IoError::os(e);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        ::close(fd);
        return IoError::os(e);
    }
    if (IoError err = configure(fd, baud)) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return err;
    }
    out.reset(new SerialPort(fd, to_poll_ms(read_timeout), baud));
    return {};
}

SerialPort::~SerialPort() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
}

JOINTBUS_HOT
IoError SerialPort::wait_for(short events, int timeout_ms) {
    pollfd p{fd_, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r > 0) return {};
        if (r == 0) return IoError::of(IoError::Code::TimedOut);
        if (errno != EINTR) return IoError::os(errno);
    }
}

JOINTBUS_HOT
IoError SerialPort::bytes_waiting(std::uint32_t& count) {
    if (settle_) {
        // After a failed read, give a late reply one time-out to show up, so
        // that the drain removes it instead of the next reader taking it.
        settle_ = false;
        if (rx_begin_ == rx_end_) {
            IoError err = wait_for(POLLIN, timeout_ms_);
            if (err && err.code() != IoError::Code::TimedOut) return err;
        }
    }
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return IoError::os(errno);
    const std::uint64_t total = (n < 0 ? 0u : static_cast<std::uint64_t>(n)) + (rx_end_ - rx_begin_);
    count = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    return {};
}

JOINTBUS_HOT
IoError SerialPort::fill(int timeout_ms) {
    for (;;) {
        // Readiness includes POLLHUP/POLLERR; the read then reports the
        // actual error (EIO on a hung-up pty, for instance).
        if (IoError err = wait_for(POLLIN, timeout_ms)) return err;
        ssize_t got = ::read(fd_, rx_, kRxCapacity);
        if (got > 0) {
            rx_begin_ = 0;
            rx_end_ = static_cast<std::size_t>(got);
            return {};
        }
        // Ready yet nothing to read: the line was hung up.
        if (got == 0) return IoError::of(IoError::Code::UnexpectedEof);
        if (errno != EINTR && errno != EAGAIN) return IoError::os(errno);
    }
}

namespace {

JOINTBUS_HOT
std::int64_t now_ms() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

JOINTBUS_HOT
IoError SerialPort::read_exactly(std::uint8_t* buf, std::size_t n) {
    // Most reads of a transaction find their bytes already buffered.
    if (n <= rx_end_ - rx_begin_) {
        if (n != 0) std::memcpy(buf, rx_ + rx_begin_, n);
        rx_begin_ += n;
        return {};
    }
    return read_waiting(buf, n);
}

JOINTBUS_HOT
IoError SerialPort::read_waiting(std::uint8_t* buf, std::size_t n) {
    // Each wait is bounded by the time-out, and the whole read by the
    // time-out plus the time its bytes take on the wire (10 bits a byte), so
    // a device that trickles bytes cannot hold the caller for minutes.
    std::int64_t deadline = -1;
    while (n > 0) {
        if (rx_begin_ == rx_end_) {
            int wait = timeout_ms_;
            if (deadline < 0) {
                const std::uint64_t wire_ms = (std::uint64_t{n} * 10'000 + baud_ - 1) / baud_;
                deadline = now_ms() + timeout_ms_ + static_cast<std::int64_t>(std::min<std::uint64_t>(wire_ms, INT_MAX));
            } else {
                const std::int64_t left = deadline - now_ms();
                if (left <= 0) {
                    settle_ = true;
                    return IoError::of(IoError::Code::TimedOut);
                }
                wait = static_cast<int>(std::min<std::int64_t>(left, timeout_ms_));
            }
            if (IoError err = fill(wait)) {
                settle_ = true;
                return err;
            }
        }
        const std::size_t take = std::min(n, rx_end_ - rx_begin_);
        std::memcpy(buf, rx_ + rx_begin_, take);
        rx_begin_ += take;
        buf += take;
        n -= take;
    }
    return {};
}

JOINTBUS_HOT
IoError SerialPort::write_all(const std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd_, buf, n);
        if (put > 0) {
            buf += put;
            n -= static_cast<std::size_t>(put);
        } else if (put == 0) {
            // A tty that accepts nothing without an error would make us spin.
            return IoError::os(EIO);
        } else if (errno == EAGAIN) {
            if (IoError err = wait_for(POLLOUT, timeout_ms_)) return err;
        } else if (errno != EINTR) {
            return IoError::os(errno);
        }
    }
    return {};
}

}  // namespace jointbus::io
