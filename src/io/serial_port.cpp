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

// Every input flag, so that a port left in another mode by an earlier
// program (parity checking, marking or ignoring included) behaves the same.
constexpr tcflag_t kIflagOff = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                               IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8;
constexpr tcflag_t kOflagOff = OPOST;
constexpr tcflag_t kLflagOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kCflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
constexpr tcflag_t kCflagOn = CS8 | CREAD | CLOCAL;

// Nanoseconds of a duration, saturated far enough below the limit of the
// type that a deadline built on it cannot overflow.
constexpr std::int64_t kMaxNs = INT64_MAX / 4;
std::int64_t to_ns(Duration d) {
    constexpr std::uint64_t cap_secs = kMaxNs / 1'000'000'000;
    if (d.secs >= cap_secs) return kMaxNs;
    return static_cast<std::int64_t>(d.secs) * 1'000'000'000 + d.nanos % 1'000'000'000u;
}

// poll() takes whole milliseconds as an int: round up, so that a wait never
// ends before its deadline, and saturate rather than wrap.
int to_poll_ms(std::int64_t ns) {
    const std::int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

JOINTBUS_HOT
std::int64_t now_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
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
    // O_NONBLOCK stays: open() must not wait for carrier, and a write must
    // not wait past its deadline for a line that does not drain.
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
    // Where the program started with fd 0, 1 or 2 closed, the port would
    // take its place, and whatever reads standard input or writes standard
    // output or C-level error reports would meet the bus.
    if (fd <= STDERR_FILENO) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int e = errno;
        ::close(fd);
        if (moved < 0) return IoError::os(e);
        fd = moved;
    }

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
    out.reset(new SerialPort(fd, to_ns(read_timeout), baud));
    return {};
}

SerialPort::SerialPort(int fd, std::int64_t timeout_ns, std::uint32_t baud)
    : fd_(fd),
      timeout_ns_(timeout_ns),
      byte_ns_((std::int64_t{10'000'000'000} + baud - 1) / baud),
      budget_ns_(timeout_ns) {}

SerialPort::~SerialPort() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
}

void SerialPort::failed(std::size_t late_bytes) {
    const std::int64_t until = now_ns() + timeout_ns_ + wire_ns(late_bytes);
    settle_until_ns_ = settle_ ? std::max(settle_until_ns_, until) : until;
    settle_ = true;
}

JOINTBUS_HOT
IoError SerialPort::wait_for(short events) {
    std::int64_t now = now_ns();
    if (!anchored_) {
        deadline_ns_ = now + budget_ns_;
        anchored_ = true;
    }
    pollfd p{fd_, events, 0};
    for (;;) {
        const std::int64_t left = deadline_ns_ - now;
        if (left <= 0) return IoError::of(IoError::Code::TimedOut);
        int r = ::poll(&p, 1, to_poll_ms(left));
        if (r > 0) return {};
        // The wait was rounded up, so its end is past the deadline.
        if (r == 0) return IoError::of(IoError::Code::TimedOut);
        if (errno != EINTR) return IoError::os(errno);
        // A signal: only the time that is left.
        now = now_ns();
    }
}

IoError SerialPort::settle() {
    settle_ = false;
    // What is buffered belongs to the failed exchange.
    rx_begin_ = rx_end_ = 0;
    pollfd p{fd_, POLLIN, 0};
    for (std::int64_t now = now_ns(); settle_until_ns_ > now; now = now_ns()) {
        int r = ::poll(&p, 1, to_poll_ms(settle_until_ns_ - now));
        if (r == 0) break;
        if (r < 0) {
            if (errno != EINTR) return IoError::os(errno);
            continue;
        }
        ssize_t got = ::read(fd_, rx_, kRxCapacity);
        // Ready yet nothing to read: the line was hung up.
        if (got == 0) return IoError::of(IoError::Code::UnexpectedEof);
        if (got < 0 && errno != EINTR && errno != EAGAIN) return IoError::os(errno);
    }
    return {};
}

JOINTBUS_HOT
IoError SerialPort::bytes_waiting(std::uint32_t& count) {
    if (settle_) [[unlikely]] {
        if (IoError err = settle()) return err;
    }
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) return IoError::os(errno);
    const std::uint64_t total = (n < 0 ? 0u : static_cast<std::uint64_t>(n)) + (rx_end_ - rx_begin_);
    count = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    return {};
}

JOINTBUS_HOT
IoError SerialPort::fill() {
    for (;;) {
        // Readiness includes POLLHUP/POLLERR; the read then reports the
        // actual error (EIO on a hung-up pty, for instance).
        if (IoError err = wait_for(POLLIN)) return err;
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
    // The bytes still to come get their wire time on top of the step's
    // deadline, so a device that trickles them cannot hold the caller; but
    // never more than the longest reply allows, whatever a header says.
    const std::size_t owed = std::min(n - (rx_end_ - rx_begin_), reply_left_);
    reply_left_ -= owed;
    const std::int64_t wire = wire_ns(owed);
    if (anchored_)
        deadline_ns_ += wire;
    else
        budget_ns_ += wire;
    while (n > 0) {
        if (rx_begin_ == rx_end_) {
            if (IoError err = fill()) return err;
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
            if (IoError err = wait_for(POLLOUT)) return err;
        } else if (errno != EINTR) {
            return IoError::os(errno);
        }
    }
    return {};
}

}  // namespace jointbus::io
