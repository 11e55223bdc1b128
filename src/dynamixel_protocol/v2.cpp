#include "dynamixel_protocol/v2.hpp"

#include <algorithm>
#include <cstring>

#include "bus/checksum.hpp"
#include "hot.hpp"

namespace jointbus::dynamixel_protocol::v2 {

using bus::CommKind;
using bus::OperationError;

JOINTBUS_HOT
std::uint64_t stuffed_size(std::span<const std::uint8_t> params) {
    std::uint64_t n = params.size();
    if (params.size() < 3) return n;
    // Only an FD can complete FF FF FD: look for those alone.
    const std::uint8_t* end = params.data() + params.size();
    for (auto* p = params.data() + 2; p < end; ++p) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, 0xFD, static_cast<std::size_t>(end - p)));
        if (!p) break;
        if (p[-1] == 0xFF && p[-2] == 0xFF) ++n;
    }
    return n;
}

std::size_t append_stuffed(std::span<const std::uint8_t> params, std::vector<std::uint8_t>& out) {
    const std::size_t before = out.size();
    for (std::size_t i = 0; i < params.size(); ++i) {
        out.push_back(params[i]);
        if (i >= 2 && params[i] == 0xFD && params[i - 1] == 0xFF && params[i - 2] == 0xFF) out.push_back(0xFD);
    }
    return out.size() - before;
}

JOINTBUS_HOT
std::size_t unstuff(std::span<std::uint8_t> bytes) {
    // Nearly every frame has nothing to unstuff, and no FD means no stuffing.
    if (!std::memchr(bytes.data(), 0xFD, bytes.size())) return bytes.size();
    std::size_t w = 0;
    for (std::size_t r = 0; r < bytes.size(); ++r) {
        bytes[w++] = bytes[r];
        // After FF FF FD, a following FD is the stuffing byte.
        if (w >= 3 && bytes[w - 1] == 0xFD && bytes[w - 2] == 0xFF && bytes[w - 3] == 0xFF && r + 1 < bytes.size() &&
            bytes[r + 1] == 0xFD)
            ++r;
    }
    return w;
}

JOINTBUS_HOT
OperationError InstructionPacketV2::to_bytes(std::vector<std::uint8_t>& out) const {
    const std::uint64_t p = stuffed_size(params);
    if (p > kMaxParams) return OperationError::refused(bus::too_long_message(p, kMaxParams));
    // The header is written by index into a vector already sized for it: GCC
    // 12 at -O2 reports a false overflow for a vector insert of it. A frame
    // without stuffing is sized whole at once; a stuffed one is appended to.
    const std::size_t body = 8 + p;
    const bool plain = p == params.size();
    if (!plain) out.reserve(body + 2);
    out.resize(plain ? body + 2 : 8);
    // Stores go through a local pointer: a byte stored through out[] may
    // alias the vector's own pointer, which is then reloaded after each one.
    std::uint8_t* f = out.data();
    const std::uint16_t len = static_cast<std::uint16_t>(p + 3);
    f[0] = 0xFF;
    f[1] = 0xFF;
    f[2] = 0xFD;
    f[3] = 0x00;
    f[4] = id;
    f[5] = static_cast<std::uint8_t>(len & 0xFF);
    f[6] = static_cast<std::uint8_t>(len >> 8);
    f[7] = static_cast<std::uint8_t>(instruction);
    if (plain) {
        std::copy(params.begin(), params.end(), f + 8);
    } else {
        append_stuffed(params, out);
        out.push_back(0);  // room for the CRC
        out.push_back(0);
        f = out.data();
    }
    const std::uint16_t crc = bus::crc16(std::span(f, body));
    f[body] = static_cast<std::uint8_t>(crc & 0xFF);
    f[body + 1] = static_cast<std::uint8_t>(crc >> 8);
    return {};
}

namespace {

bool is_status_header(const std::uint8_t* h) { return h[0] == 0xFF && h[1] == 0xFF && h[2] == 0xFD && h[3] == 0x00; }
std::size_t length_field(const std::uint8_t* h) { return h[5] | (static_cast<std::size_t>(h[6]) << 8); }

}  // namespace

JOINTBUS_HOT
OperationError read_status_packet(io::Port& port, std::uint8_t expected_id,
                                               std::vector<std::uint8_t>& buf, StatusPacketV2& status) {
    // A frame that is already whole in the port's buffer is checked where it
    // lies; any other is read into `buf` piece by piece.
    const std::uint8_t* frame;
    std::size_t len;
    const std::span<const std::uint8_t> in = port.buffered();
    if (in.size() >= kHeaderLen && is_status_header(in.data()) &&
        in.size() - kHeaderLen >= length_field(in.data())) {
        frame = in.data();
        len = length_field(frame);
        port.skip(kHeaderLen + len);
    } else {
        std::uint8_t* f = bus::frame_room(buf, kHeaderLen);
        if (io::IoError e = port.read_exactly(f, kHeaderLen)) return OperationError::port(e);
        if (!is_status_header(f)) return OperationError::comm(CommKind::ParsingError);
        len = length_field(f);
        f = bus::frame_room(buf, kHeaderLen + len);
        if (io::IoError e = port.read_exactly(f + kHeaderLen, len)) return OperationError::port(e);
        frame = f;
    }
    const std::size_t size = kHeaderLen + len;
    if (size < 10) return OperationError::comm(CommKind::ParsingError);
    const std::size_t body = size - 2;
    const std::uint16_t computed = bus::crc16(std::span(frame, body));
    const std::uint16_t received = static_cast<std::uint16_t>(frame[body] | (frame[body + 1] << 8));
    if (computed != received) return OperationError::comm(CommKind::ChecksumError);
    if (frame[4] != expected_id) return OperationError::comm(CommKind::IncorrectId, frame[4], expected_id);
    if (frame[7] != kStatusInstruction) return OperationError::comm(CommKind::ParsingError);
    if (len < 4) return OperationError::comm(CommKind::ParsingError);
    // The error byte and the parameters form the stuffed region. Without an
    // FD there is nothing to unstuff; a stuffed frame is unstuffed in `buf`.
    std::size_t region = body - 8;
    if (std::memchr(frame + 8, 0xFD, region)) {
        std::uint8_t* f = bus::frame_room(buf, size);
        if (f != frame) std::memcpy(f, frame, size);
        region = unstuff(std::span(f + 8, region));
        frame = f;
    }
    status = bus::StatusView(expected_id, frame[8], std::span(frame + 9, region - 1));
    return {};
}

bus::OperationError refusal(std::uint8_t error) {
    const std::uint8_t number = error & kRefusalBits;
    if (number == 0) return {};
    if (number <= static_cast<std::uint8_t>(bus::DeviceError::AccessError))
        return OperationError::device(static_cast<bus::DeviceError>(number));
    return OperationError::device(bus::DeviceError::Code, number);
}

}  // namespace jointbus::dynamixel_protocol::v2
