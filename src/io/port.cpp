/*
 * Turns port failures into fixed English text and provides the default monotonic pause that Port
 * backends inherit. IoError::text maps each code to a string literal and hands Os codes to
 * errno_text, so every message is static and needs no allocation. Port::sleep turns a Duration
 * into a timespec and sleeps on whatever time is left after each signal.
 */
#include "io/port.hpp"

#include <cerrno>
#include <ctime>
#include <limits>

namespace jointbus::io {

const char* IoError::text() const {
    switch (code_) {
    case Code::None: return "success";
    case Code::Os: return errno_text(errno_);
    case Code::TimedOut: return "Operation timed out";
    case Code::UnexpectedEof: return "failed to fill whole buffer";
    case Code::LockHeld: return "Unable to acquire exclusive lock on serial port";
    case Code::SettingsMismatch: return "Settings did not apply correctly";
    }
    // Reached only when code_ holds a value outside the enumerators, since each named code returns
    // above.
    return "Unknown error";
}

const char* errno_text(int errnum) {
    switch (errnum) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "No such device or address";
    case EBADF: return "Bad file descriptor";
    case EAGAIN: return "Resource temporarily unavailable";
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ; with equal values a second case label would be a
    // duplicate and fail to compile.
    case EWOULDBLOCK: return "Resource temporarily unavailable";
#endif
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EFAULT: return "Bad address";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case ENODEV: return "No such device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    // Deliberately the traditional wording, not glibc's "Inappropriate ioctl
    // for device": callers match on it.
    case ENOTTY: return "Not a typewriter";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case ENOLCK: return "No locks available";
    case ENOSYS: return "Function not implemented";
    case ELOOP: return "Too many levels of symbolic links";
    case EOVERFLOW: return "Value too large for defined data type";
    case EOPNOTSUPP: return "Operation not supported";
    case ETIMEDOUT: return "Connection timed out";
    default: return "Unknown error";
    }
}

void Port::sleep(Duration d) {
    // Normalise and saturate: time_t is signed and nanos may be out of range.
    constexpr std::uint64_t max_secs = std::numeric_limits<std::time_t>::max();
    std::uint64_t secs = d.secs + d.nanos / 1'000'000'000u;
    // The first test catches a wrap of the 64-bit sum, the second a count too large for time_t.
    // Example: {5 s, 2'500'000'000 ns} gives secs 7 and tv_nsec 500'000'000.
    if (secs < d.secs || secs > max_secs) secs = max_secs;
    timespec req{static_cast<std::time_t>(secs),
                 static_cast<long>(d.nanos % 1'000'000'000u)};
    // On EINTR the kernel leaves the unslept time in rem, which becomes the next request; any
    // other result, success or error, ends the pause.
    timespec rem{};
    // clock_nanosleep reports its error directly rather than through errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}

}  // namespace jointbus::io
