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
    // control, leaving DTR/RTS as they are. Every read wait is bounded by
    // read_timeout. On failure `out` is left untouched.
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

    // The open descriptor, for diagnostics; owned by this object.
    int fd() const { return fd_; }

private:
    static constexpr std::size_t kRxCapacity = 4096;

    SerialPort(int fd, int timeout_ms, std::uint32_t baud) : fd_(fd), timeout_ms_(timeout_ms), baud_(baud) {}
    IoError wait_for(short events, int timeout_ms);
    // Waits for input (at most timeout_ms) and reads what has arrived into rx_.
    IoError fill(int timeout_ms);
    IoError read_waiting(std::uint8_t* buf, std::size_t n);

    int fd_;
    int timeout_ms_;  // poll() time-out, precomputed once
    std::uint32_t baud_;
    // Set when a read failed: a reply may still be on its way, and the next
    // exchange must not take it for its own.
    bool settle_ = false;
    std::size_t rx_begin_ = 0;  // unread bytes of rx_ are [rx_begin_, rx_end_)
    std::size_t rx_end_ = 0;
    std::uint8_t rx_[kRxCapacity];
};

}  // namespace jointbus::io
