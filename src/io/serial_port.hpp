// Port backend for a Linux serial device (USB adapters, on-board UARTs,
// pseudo-terminals).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/port.hpp"

namespace jointbus::io {

class SerialPort final : public Port {
public:
    // Opens path (path_len bytes, no terminator needed) for exclusive use in
    // raw 8N1 mode at exactly `baud`, without hardware or software flow
    // control, leaving DTR/RTS as they are. The descriptor stays
    // non-blocking, so that a write too can give up at its deadline, and is
    // never 0, 1 or 2, even where those are closed. On failure `out` is
    // left untouched.
    //
    // Reads go through a receive buffer: each read() takes everything that
    // has arrived, so the status frames of one transaction usually cost one
    // read() between them rather than one per header and body. Bytes in the
    // buffer count as waiting, and reading them is how a drain discards them.
    static IoError open(const char* path, std::size_t path_len, std::uint32_t baud,
                        Duration read_timeout, std::unique_ptr<SerialPort>& out);

    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    IoError bytes_waiting(std::uint32_t& count) override;
    IoError read_exactly(std::uint8_t* buf, std::size_t n) override;
    IoError write_all(const std::uint8_t* buf, std::size_t n) override;
    std::span<const std::uint8_t> buffered() override { return {rx_ + rx_begin_, rx_end_ - rx_begin_}; }
    void skip(std::size_t n) override { rx_begin_ += std::min(n, rx_end_ - rx_begin_); }
    void begin_step(std::size_t request_bytes, std::size_t reply_bytes) override {
        anchored_ = false;
        budget_ns_ = timeout_ns_ + wire_ns(request_bytes);
        reply_left_ = reply_bytes;
    }
    void failed(std::size_t late_bytes) override;

    // The open descriptor, for diagnostics; owned by this object.
    int fd() const { return fd_; }

private:
    static constexpr std::size_t kRxCapacity = 4096;

    SerialPort(int fd, std::int64_t timeout_ns, std::uint32_t baud);
    // Time n bytes take on the wire: 10 bits each (8N1), rounded up.
    // (The count is capped so that the product cannot overflow; no frame
    // comes near the cap.)
    std::int64_t wire_ns(std::size_t n) const {
        return static_cast<std::int64_t>(std::min<std::size_t>(n, std::size_t{1} << 24)) * byte_ns_;
    }
    // Waits for `events` until the step's deadline, which the first wait of
    // a step fixes from the clock and its budget.
    IoError wait_for(short events);
    // Waits for input and reads what has arrived into rx_.
    IoError fill();
    IoError read_waiting(std::uint8_t* buf, std::size_t n);
    // Lets in and drops what arrives until settle_until_ns_.
    IoError settle();

    int fd_;
    std::int64_t timeout_ns_;  // the read time-out, saturated well below overflow
    std::int64_t byte_ns_;     // wire time of one byte at the port's rate
    // The current step: until its first wait, the time it is allowed from
    // then (budget; the read time-out before any step began); after it, the
    // absolute deadline.
    bool anchored_ = false;
    std::int64_t budget_ns_;
    std::int64_t deadline_ns_ = 0;
    // Bytes of the step's reply whose wire time may still join its deadline.
    std::size_t reply_left_ = 0;
    // Set when an exchange failed: a reply may still be on its way, and the
    // next exchange must not take it for its own.
    bool settle_ = false;
    std::int64_t settle_until_ns_ = 0;
    std::size_t rx_begin_ = 0;  // unread bytes of rx_ are [rx_begin_, rx_end_)
    std::size_t rx_end_ = 0;
    std::uint8_t rx_[kRxCapacity];
};

}  // namespace jointbus::io
