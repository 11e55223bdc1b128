// An in-memory port for the native tests and fuzzers: bytes that "arrive"
// are queued by the test, every write and pause is recorded, and a device
// callback may answer each written frame.
#pragma once

#include <cstdint>
#include <span>
#include <deque>
#include <functional>
#include <vector>

#include "io/port.hpp"

namespace jointbus::testkit {

using Bytes = std::vector<std::uint8_t>;

class ScriptedPort : public io::Port {
public:
    std::deque<std::uint8_t> rx;        // waiting to be read
    std::vector<Bytes> writes;          // every frame written
    std::vector<io::Duration> sleeps;   // every pause taken
    int waiting_queries = 0;

    // Faults.
    bool fail_waiting = false;          // bytes_waiting fails
    bool fail_write = false;            // write_all fails
    bool eof_when_empty = false;        // short read gives end-of-data, not a time-out
    bool endless = false;               // the line never goes quiet
    std::size_t in_place = SIZE_MAX;    // at most this many waiting bytes are offered as buffered()
    Bytes arrive_on_sleep;              // appended to rx at each pause
    // Called with each written frame; may push an answer into rx.
    std::function<void(const Bytes&, ScriptedPort&)> device;
    int skipped = 0;                    // bytes taken through skip()
    std::vector<std::size_t> steps;     // request size of each begin_step
    std::vector<std::size_t> replies;   // longest reply of each begin_step
    std::vector<std::size_t> late;      // late bytes of each failed()

    void feed(const Bytes& b) { rx.insert(rx.end(), b.begin(), b.end()); }

    io::IoError bytes_waiting(std::uint32_t& count) override;
    io::IoError read_exactly(std::uint8_t* buf, std::size_t n) override;
    io::IoError write_all(const std::uint8_t* buf, std::size_t n) override;
    std::span<const std::uint8_t> buffered() override;
    void skip(std::size_t n) override;
    void sleep(io::Duration d) override;
    void begin_step(std::size_t request_bytes, std::size_t reply_bytes) override {
        steps.push_back(request_bytes);
        replies.push_back(reply_bytes);
    }
    void failed(std::size_t late_bytes) override { late.push_back(late_bytes); }

private:
    Bytes view_;  // what the last buffered() offered
};

Bytes hex(const char* text);  // "FF FF 01" -> bytes

}  // namespace jointbus::testkit
