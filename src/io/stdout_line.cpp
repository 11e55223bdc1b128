#include "io/stdout_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace jointbus::io {

namespace {

constexpr int kOut = STDOUT_FILENO;

// One write, tried again only when a signal cut it short before it began.
// Gives the write's result with errno as it left it.
template <class Write>
ssize_t write_once(Write write) {
    const ssize_t n = write();
    return n < 0 && errno == EINTR ? write() : n;
}

ssize_t plain_write(int fd, std::string_view line) {
    return write_once([&] { return ::write(fd, line.data(), line.size()); });
}

// Whether a write to `fd` would start without waiting: no flag of the
// description is touched to learn it.
bool ready_for_writing(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (p.revents & POLLOUT) != 0;
}

// A write to a pipe whose reader has gone raises SIGPIPE at the writer, and
// the program may keep the default action, which ends the process. The
// signal is blocked for this thread around the write and taken back if the
// write raised it; one that was pending before is left alone.
template <class Write>
void without_sigpipe(Write write) {
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &saved) != 0) return;
    sigemptyset(&pending);
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    if (write() < 0 && errno == EPIPE && !was_pending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// RWF_NOWAIT makes this one write non-blocking, as O_NONBLOCK would make
// every write through the description. A kernel whose pipes do not take it
// says EOPNOTSUPP; there a pipe that polls writable has a free page, and
// the line, shorter than PIPE_BUF, goes in whole.
void write_pipe(std::string_view line) {
    without_sigpipe([&] {
        iovec iov{const_cast<char*>(line.data()), line.size()};
        const ssize_t n = write_once([&] { return ::pwritev2(kOut, &iov, 1, -1, RWF_NOWAIT); });
        if (n < 0 && errno == EOPNOTSUPP) return ready_for_writing(kOut) ? plain_write(kOut, line) : n;
        return n;
    });
}

// A terminal held by flow control or with no room must not hold the call.
// Our own description of it, opened with O_NONBLOCK, writes what fits and
// returns. A pty master has no path of its own (reopening /dev/ptmx would
// make a new terminal), and another user's terminal may refuse the open:
// there the line goes only if the terminal polls writable, which a stopped
// or full one does not.
void write_terminal(std::string_view line) {
    int pty_number;
    if (::ioctl(kOut, TIOCGPTN, &pty_number) != 0) {
        const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            plain_write(fd, line);
            ::close(fd);
            return;
        }
    }
    if (ready_for_writing(kOut)) plain_write(kOut, line);
}

}  // namespace

void write_stdout_now(std::string_view line) {
    struct stat st;
    if (::fstat(kOut, &st) != 0) return;  // closed
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        plain_write(kOut, line);
    } else if (S_ISSOCK(st.st_mode)) {
        write_once([&] { return ::send(kOut, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
    } else if (S_ISFIFO(st.st_mode)) {
        write_pipe(line);
    } else if (::isatty(kOut)) {
        write_terminal(line);
    } else if (ready_for_writing(kOut)) {
        plain_write(kOut, line);
    }
}

}  // namespace jointbus::io
