/*
 * Implements the scripted port's I/O: reads take bytes from the front of rx, each write is
 * recorded and then handed to the device callback, which can queue a reply before write_all
 * returns, and each sleep is logged before arrive_on_sleep is queued. skip() removes at most what
 * the last buffered() offered.
 */
#include "scripted_port.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace jointbus::testkit {

io::IoError ScriptedPort::bytes_waiting(std::uint32_t& count) {
    ++waiting_queries;
    if (fail_waiting) return io::IoError::os(EIO);
    // With endless set, a zero byte is queued whenever rx is empty, so the count is never zero and
    // the line never looks quiet.
    if (endless && rx.empty()) rx.push_back(0x00);
    count = static_cast<std::uint32_t>(rx.size());
    return {};
}

io::IoError ScriptedPort::read_exactly(std::uint8_t* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (rx.empty())
            return io::IoError::of(eof_when_empty ? io::IoError::Code::UnexpectedEof : io::IoError::Code::TimedOut);
        buf[i] = rx.front();
        rx.pop_front();
    }
    return {};
}

io::IoError ScriptedPort::write_all(const std::uint8_t* buf, std::size_t n) {
    if (fail_write) return io::IoError::os(EIO);
    writes.emplace_back(buf, buf + n);
    if (device) device(writes.back(), *this);
    return {};
}

std::span<const std::uint8_t> ScriptedPort::buffered() {
    // Copying into view_ keeps the returned span valid while rx changes; in_place 2 with 5 bytes
    // queued offers 2.
    view_.assign(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(std::min(in_place, rx.size())));
    return view_;
}

void ScriptedPort::skip(std::size_t n) {
    n = std::min(n, view_.size());
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    skipped += static_cast<int>(n);
}

void ScriptedPort::sleep(io::Duration d) {
    sleeps.push_back(d);
    feed(arrive_on_sleep);
}

// Reads whitespace-separated hex numbers, each cut to one byte, and stops at the first token
// strtoul cannot parse.
Bytes hex(const char* text) {
    Bytes out;
    while (*text) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 16);
        if (end == text) break;
        out.push_back(static_cast<std::uint8_t>(v));
        text = end;
    }
    return out;
}

}  // namespace jointbus::testkit
