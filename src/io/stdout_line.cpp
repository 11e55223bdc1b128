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

// Our own description of fd 1, opened non-blocking: fd 1's own is shared
// with other processes, so its flags are not ours to change. -1 with errno
// where the open is refused (another user's file, no /proc).
int reopen_nonblocking() {
    return ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes through `fd`, then closes it; errno stays as the write left it.
ssize_t write_and_close(int fd, std::string_view line) {
    const ssize_t n = plain_write(fd, line);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return n;
}

// A write to a pipe whose reader has gone raises SIGPIPE at the writer, and
// the program may keep the default action, which ends the process. The
// signal is blocked for this thread around the write and taken back if the
// write raised it. If one is already pending (for this thread or, sent with
// kill, for the whole process), the line is dropped: ours could not be told
// apart from it, and the caller's signals stay exactly as they were.
template <class Write>
void without_sigpipe(Write write) {
    sigset_t pipe_only, saved, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &saved) != 0) return;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 0 && write() < 0 && errno == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// RWF_NOWAIT makes this one write non-blocking, as O_NONBLOCK would make
// every write through the description; a line shorter than PIPE_BUF goes in
// whole or not at all. Where the kernel refuses the flag (FIFOs, and every
// pipe before Linux 6.4 or so), our own non-blocking description does the
// same. Only where that open fails too (another user's pipe, no /proc) is a
// write on fd 1 left, made if it polls writable: another writer filling the
// pipe between the poll and the write could still make it wait.
void write_pipe(std::string_view line) {
    without_sigpipe([&]() -> ssize_t {
        iovec iov{const_cast<char*>(line.data()), line.size()};
        const ssize_t n = write_once([&] { return ::pwritev2(kOut, &iov, 1, -1, RWF_NOWAIT); });
        if (n >= 0 || errno != EOPNOTSUPP) return n;
        const int fd = reopen_nonblocking();
        if (fd >= 0) return write_and_close(fd, line);
        if (errno == ENXIO) return -1;  // a FIFO without reader
        return ready_for_writing(kOut) ? plain_write(kOut, line) : -1;
    });
}

// A terminal polls writable with only a little room left, and a write on
// fd 1's own blocking description would wait for the rest (a stalled ssh
// session: forever), so the line goes only through a non-blocking
// description of our own, which writes what fits. fd 1 is reopened, unless
// it is a pty master (reopening /dev/ptmx would make a new terminal); where
// that is refused (another user's terminal, no /proc), /dev/tty, which
// opens for anyone, serves only if fd 1 is the process's controlling
// terminal. Otherwise the line is dropped.
void write_terminal(std::string_view line) {
    int pty_number;
    if (::ioctl(kOut, TIOCGPTN, &pty_number) == 0) return;
    int fd = reopen_nonblocking();
    if (fd < 0) {
        // TIOCGSID answers on a terminal (masters aside, left out above) only
        // if it is the caller's controlling terminal. Device numbers would not
        // tell: terminals of two devpts instances share them.
        pid_t session;
        if (::ioctl(kOut, TIOCGSID, &session) != 0) return;
        fd = ::open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
    }
    write_and_close(fd, line);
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
