// Shared by the fuzz targets: an input reader, a check that holds in every
// build mode, and a frame decoder written apart from the library's own so
// that the two can be compared byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bus/operation_error.hpp"
#include "io/port.hpp"

#define FUZZ_CHECK(cond)                                                                 \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// For the harness's own byte loops over whole frames: coverage feedback is
// wanted from the library, and tracing each comparison here only slows it.
#if defined(__clang__)
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_UNTRACED
#endif

namespace fuzz {

namespace bus = jointbus::bus;
namespace io = jointbus::io;

using Bytes = std::vector<std::uint8_t>;

// The library prints a line per checksum mismatch on stdout, which at this
// rate of executions only slows the run and floods its log.
inline void silence_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// Takes configuration from the front of the input; reads past the end give 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t word() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    Bytes take(std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = byte();
        return b;
    }
    Bytes rest() {
        Bytes b(data_ + pos_, data_ + size_);
        pos_ = size_;
        return b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// n bytes cycling through `pattern` (zeros when it is empty): large
// parameter blocks from a short input.
FUZZ_UNTRACED inline Bytes cycle(const Bytes& pattern, std::size_t n) {
    Bytes b(n, 0);
    if (!pattern.empty())
        for (std::size_t i = 0; i < n; ++i) b[i] = pattern[i % pattern.size()];
    return b;
}

// ---------------------------------------------------------------- frames

// V1 is protocol 1.0 and Feetech, which share their frames.
enum class Family { V1, V2 };

FUZZ_UNTRACED inline std::uint8_t ref_checksum(std::span<const std::uint8_t> b) {
    std::uint32_t sum = 0;
    for (std::uint8_t x : b) sum += x;
    return static_cast<std::uint8_t>(0xFF - (sum & 0xFF));
}

// CRC-16, polynomial 0x8005, from a table built bit by bit here.
FUZZ_UNTRACED inline std::uint16_t ref_crc16(std::span<const std::uint8_t> b) {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            std::uint16_t crc = static_cast<std::uint16_t>(v << 8);
            for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
            t[v] = crc;
        }
        return t;
    }();
    std::uint16_t crc = 0;
    for (std::uint8_t x : b) crc = static_cast<std::uint16_t>((crc << 8) ^ table[(crc >> 8) ^ x]);
    return crc;
}

// Drops the FD that follows FF FF FD on the wire.
FUZZ_UNTRACED inline Bytes ref_unstuff(std::span<const std::uint8_t> in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i >= 3 && in[i] == 0xFD && in[i - 1] == 0xFD && in[i - 2] == 0xFF && in[i - 3] == 0xFF) continue;
        out.push_back(in[i]);
    }
    return out;
}

FUZZ_UNTRACED inline std::uint64_t ref_stuffed_size(std::span<const std::uint8_t> p) {
    std::uint64_t n = p.size();
    for (std::size_t i = 2; i < p.size(); ++i) n += p[i - 2] == 0xFF && p[i - 1] == 0xFF && p[i] == 0xFD;
    return n;
}

// One frame taken off the front of a byte stream.
struct Frame {
    enum class Stage { ShortHeader, BadHeader, ShortBody, BadLength, BadChecksum, Ok };
    Stage stage = Stage::ShortHeader;
    std::size_t consumed = 0;  // what a reader takes off the stream to get this far
    std::uint8_t id = 0;
    std::uint8_t code = 0;     // instruction; the error byte for protocol 1.0 status
    Bytes payload;             // after `code`, unstuffed for protocol 2.0
};

inline Frame decode(Family f, std::span<const std::uint8_t> s) {
    Frame fr;
    const std::size_t header = f == Family::V1 ? 4 : 7;
    if (s.size() < header) {
        fr.consumed = s.size();
        return fr;
    }
    fr.consumed = header;
    const bool magic = f == Family::V1 ? s[0] == 0xFF && s[1] == 0xFF
                                       : s[0] == 0xFF && s[1] == 0xFF && s[2] == 0xFD && s[3] == 0x00;
    if (!magic) {
        fr.stage = Frame::Stage::BadHeader;
        return fr;
    }
    const std::size_t len = f == Family::V1 ? s[3] : s[5] | (s[6] << 8);
    if (s.size() < header + len) {
        fr.stage = Frame::Stage::ShortBody;
        fr.consumed = s.size();
        return fr;
    }
    fr.consumed = header + len;
    const auto frame = s.first(header + len);
    if (len < (f == Family::V1 ? 2u : 3u)) {
        fr.stage = Frame::Stage::BadLength;
        return fr;
    }
    if (f == Family::V1) {
        if (ref_checksum(frame.subspan(2, frame.size() - 3)) != frame.back()) {
            fr.stage = Frame::Stage::BadChecksum;
            return fr;
        }
        fr.id = frame[2];
        fr.code = frame[4];
        fr.payload.assign(frame.begin() + 5, frame.end() - 1);
    } else {
        const std::uint16_t crc = static_cast<std::uint16_t>(frame[frame.size() - 2] | frame.back() << 8);
        if (ref_crc16(frame.first(frame.size() - 2)) != crc) {
            fr.stage = Frame::Stage::BadChecksum;
            return fr;
        }
        fr.id = frame[4];
        fr.code = frame[7];
        fr.payload = ref_unstuff(frame.subspan(8, frame.size() - 10));
    }
    fr.stage = Frame::Stage::Ok;
    return fr;
}

// A written instruction frame must decode whole to exactly this.
inline void check_instruction(Family f, const Bytes& wire, std::uint8_t id, std::uint8_t instr, const Bytes& params) {
    const Frame fr = decode(f, wire);
    FUZZ_CHECK(fr.stage == Frame::Stage::Ok);
    FUZZ_CHECK(fr.consumed == wire.size());
    FUZZ_CHECK(fr.id == id);
    FUZZ_CHECK(fr.code == instr);
    FUZZ_CHECK(fr.payload == params);
}

// ---------------------------------------------------------------- outcomes

// What an operation should give back, compared field by field.
struct Expected {
    bus::OperationError::Source source = bus::OperationError::Source::None;
    bus::CommKind kind = bus::CommKind::ParsingError;
    io::IoError::Code io = io::IoError::Code::None;
    std::string text;  // checked when not empty

    static Expected ok() { return {}; }
    static Expected comm(bus::CommKind k, std::string t = {}) {
        return {bus::OperationError::Source::Communication, k, io::IoError::Code::None, std::move(t)};
    }
    static Expected port(io::IoError::Code c) { return {bus::OperationError::Source::Port, {}, c, {}}; }
    static Expected refused() { return {bus::OperationError::Source::Refused, {}, {}, {}}; }
    static Expected device(std::string t) { return {bus::OperationError::Source::Device, {}, {}, std::move(t)}; }
    bool is_ok() const { return source == bus::OperationError::Source::None; }
    bool answered() const { return is_ok() || source == bus::OperationError::Source::Device; }
};

inline void check_outcome(const bus::OperationError& got, const Expected& want) {
    FUZZ_CHECK(got.source() == want.source);
    if (got.ok()) return;
    FUZZ_CHECK(!got.text().empty());
    if (want.source == bus::OperationError::Source::Communication) FUZZ_CHECK(got.kind() == want.kind);
    if (want.source == bus::OperationError::Source::Port) FUZZ_CHECK(got.io().code() == want.io);
    if (!want.text.empty()) FUZZ_CHECK(got.text() == want.text);
}

// How a handler reads the status error byte: Feetech takes every bit for an
// alarm, protocol 1.0 has three refusal flags, protocol 2.0 an error number.
enum class ErrorByte { Alarms, V1Flags, V2Number };

// The call's text when `error` refuses the instruction; empty when it does not.
inline std::string ref_refusal(ErrorByte kind, std::uint8_t error) {
    static const char* const v2_names[] = {"",
                                           "result fail",
                                           "instruction error",
                                           "CRC error",
                                           "data range error",
                                           "data length error",
                                           "data limit error",
                                           "access error"};
    std::string name;
    if (kind == ErrorByte::V1Flags) {
        if (error & 0x40)
            name = "instruction error";
        else if (error & 0x10)
            name = "checksum error";
        else if (error & 0x08)
            name = "range error";
    } else if (kind == ErrorByte::V2Number) {
        const unsigned n = error & 0x7F;
        if (n >= 8)
            name = "code " + std::to_string(n);
        else
            name = v2_names[n];
    }
    return name.empty() ? name : "Device error: " + name;
}

// What reading one status frame off `s` should give: the outcome, the
// parameters, and how much of `s` the read takes.
struct StatusRead {
    Expected outcome;
    Bytes params;
    std::size_t consumed = 0;
};

inline StatusRead expect_status(Family f, ErrorByte errors, std::span<const std::uint8_t> s, std::uint8_t want_id,
                                bool eof) {
    using bus::CommKind;
    const Frame fr = decode(f, s);
    StatusRead r;
    r.consumed = fr.consumed;
    switch (fr.stage) {
        case Frame::Stage::ShortHeader:
        case Frame::Stage::ShortBody:
            r.outcome = Expected::port(eof ? io::IoError::Code::UnexpectedEof : io::IoError::Code::TimedOut);
            return r;
        case Frame::Stage::BadHeader:
        case Frame::Stage::BadLength: r.outcome = Expected::comm(CommKind::ParsingError); return r;
        case Frame::Stage::BadChecksum: r.outcome = Expected::comm(CommKind::ChecksumError); return r;
        case Frame::Stage::Ok: break;
    }
    if (fr.id != want_id) {
        // Protocol 1.0 has no distinct kind for a reply from another device.
        r.outcome = f == Family::V1 ? Expected::comm(CommKind::ParsingError)
                                    : Expected::comm(CommKind::IncorrectId, "Incorrect id (" + std::to_string(fr.id) +
                                                                                " instead of " +
                                                                                std::to_string(want_id) + ")");
        return r;
    }
    if (f == Family::V2 && (fr.code != 0x55 || fr.payload.empty())) {
        r.outcome = Expected::comm(CommKind::ParsingError);
        return r;
    }
    // Protocol 2.0 carries the error byte at the front of the payload.
    const std::string refusal = ref_refusal(errors, f == Family::V2 ? fr.payload[0] : fr.code);
    if (!refusal.empty()) {
        r.outcome = Expected::device(refusal);
        return r;
    }
    r.params.assign(fr.payload.begin() + (f == Family::V2 ? 1 : 0), fr.payload.end());
    return r;
}

// Address and length fields: one byte in protocol 1.0, two (LE) in 2.0.
inline void put_field(Bytes& b, Family f, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    if (f == Family::V2) b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

}  // namespace fuzz
