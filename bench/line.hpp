// The floor's two halves, shared by the floor executable and the Python
// module that runs the same transaction: opening the line as the library
// does, and one transaction with nothing in it but the system calls.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace floor_line {

inline constexpr int kTimeoutMs = 1000;

// Raw 8N1, no flow control, VMIN = VTIME = 0, blocking descriptor: the
// library's settings. -1 on failure, errno set.
inline int open_line(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        const int fl = fcntl(fd, F_GETFL);
        if (tcsetattr(fd, TCSANOW, &t) == 0 && fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0) return fd;
    }
    close(fd);
    return -1;
}

// With `query`, one ioctl(FIONREAD) first: the query of waiting bytes by
// which an exchange finds stale input before it writes (on this quiet line
// there is none; any is a failure). Then one write() of the instruction,
// then poll() and read() until reply_len bytes are in, each read asking for
// all that is still missing. false on failure or silence.
inline bool transact(int fd, const std::uint8_t* instr, std::size_t instr_len, std::uint8_t* reply,
                     std::size_t reply_len, bool query) {
    if (query) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 0) return false;
    }
    std::size_t put = 0;
    while (put < instr_len) {
        const ssize_t n = write(fd, instr + put, instr_len - put);
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    std::size_t got = 0;
    while (got < reply_len) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kTimeoutMs) != 1) return false;
        const ssize_t n = read(fd, reply + got, reply_len - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace floor_line
