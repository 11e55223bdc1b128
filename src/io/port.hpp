// The narrow byte-stream interface that the protocol layer talks to.
// Backends: the termios serial port (serial_port.hpp) and, in tests and
// fuzzers, a scripted in-memory port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jointbus::io {

struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // below 1'000'000'000
    constexpr bool is_zero() const { return secs == 0 && nanos == 0; }
};

// Failure of a port operation: an operating-system error number or one of
// the port layer's own conditions. Its text comes from our own table so that
// it does not depend on the C library's locale or wording.
class IoError {
public:
    enum class Code : std::uint8_t {
        None,              // success
        Os,                // errno in os_errno()
        TimedOut,          // "Operation timed out"
        UnexpectedEof,     // "failed to fill whole buffer"
        LockHeld,          // "Unable to acquire exclusive lock on serial port"
        SettingsMismatch,  // "Settings did not apply correctly"
    };

    constexpr IoError() = default;
    static constexpr IoError os(int errnum) { return IoError(Code::Os, errnum); }
    static constexpr IoError of(Code c) { return IoError(c, 0); }

    constexpr bool ok() const { return code_ == Code::None; }
    constexpr explicit operator bool() const { return !ok(); }  // true on failure
    constexpr Code code() const { return code_; }
    constexpr int os_errno() const { return errno_; }
    // Display text; never null, never allocates.
    const char* text() const;

private:
    constexpr IoError(Code c, int e) : code_(c), errno_(e) {}
    Code code_ = Code::None;
    int errno_ = 0;
};

// Short description of an errno value, without the number ("No such file or
// directory"). Unknown values give "Unknown error".
const char* errno_text(int errnum);

class Port {
public:
    virtual ~Port() = default;
    // Number of received bytes waiting to be read; after a failed exchange
    // (failed() below), counted once the late bytes have been dropped.
    virtual IoError bytes_waiting(std::uint32_t& count) = 0;
    // Exactly n bytes in arrival order, waiting no later than the current
    // step's deadline (below). n == 0 succeeds at once.
    virtual IoError read_exactly(std::uint8_t* buf, std::size_t n) = 0;
    // Every byte, in order, by the current step's deadline.
    virtual IoError write_all(const std::uint8_t* buf, std::size_t n) = 0;

    // Timing of an exchange. A step is the write of a request (of
    // `request_bytes`, 0 for none) and the status frame that answers it, or
    // one more status frame of a sync read. All of a step's waits share one
    // deadline: the request's wire time, plus the read time-out, plus the
    // wire time of the bytes then asked of read_exactly, counted up to
    // `reply_bytes`, the longest status the request can get back. A header
    // that announces more buys no more time, and a signal never extends it.
    virtual void begin_step(std::size_t request_bytes, std::size_t reply_bytes) {
        (void)request_bytes;
        (void)reply_bytes;
    }
    // The exchange failed: up to `late_bytes` of it may still be on their
    // way. Before the next exchange looks at the line, whatever arrives
    // within one read time-out plus their wire time is let in and dropped,
    // so that no call takes a reply meant for an earlier one.
    virtual void failed(std::size_t late_bytes) { (void)late_bytes; }
    // The received bytes already in hand, in arrival order, without waiting
    // or copying, so that a reader can check a whole frame where it lies.
    // The view holds until the next call on the port; skip(n) then counts
    // its first n bytes as read. A backend without a buffer gives nothing,
    // and readers fall back on read_exactly.
    virtual std::span<const std::uint8_t> buffered() { return {}; }
    virtual void skip(std::size_t n) { (void)n; }
    // Monotonic pause, overridable so that tests need not wait.
    virtual void sleep(Duration d);
};

}  // namespace jointbus::io
