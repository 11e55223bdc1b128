/*
 * Encodes protocol-1.0 instruction frames, reads and checks the status frames that answer them,
 * and turns the error byte into a refusal. read_status takes a frame in place from the port's
 * buffer when it is already whole there. Otherwise it reads the header and then the rest into the
 * caller's buffer. Both paths then share the same length, checksum and id checks.
 */
#include "dynamixel_protocol/v1.hpp"

#include <string>

#include "bus/checksum.hpp"
#include "hot.hpp"
#include "io/stdout_line.hpp"

namespace jointbus::frame1 {

using bus::CommKind;
using bus::OperationError;

JOINTBUS_HOT
OperationError encode(std::uint8_t id, std::uint8_t instruction, std::span<const std::uint8_t> params,
                      std::vector<std::uint8_t>& out) {
    // Example: two parameters (address, count) give len 4 and an 8-byte frame with the checksum at
    // index 7.
    const std::uint64_t p = params.size();
    if (p > kMaxParams) return OperationError::refused(bus::too_long_message(p, kMaxParams));
    out.resize(6 + params.size());
    out[0] = 0xFF;
    out[1] = 0xFF;
    out[2] = id;
    out[3] = static_cast<std::uint8_t>(p + 2);
    out[4] = instruction;
    std::copy(params.begin(), params.end(), out.begin() + 5);
    // The checksum covers id, len, instruction and parameters, 3 + P bytes from index 2, and
    // leaves out the FF FF header.
    out[5 + params.size()] = bus::checksum8(std::span(out).subspan(2, 3 + params.size()));
    return {};
}

namespace {

// Prints the received and computed checksums and every frame byte in decimal, straight to stdout.
void print_checksum_mismatch(std::uint8_t received, std::uint8_t computed, std::span<const std::uint8_t> frame) {
    std::string line = "read crc: " + std::to_string(received) + ", computed crc: " + std::to_string(computed) +
                       " data: [";
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i) line += ", ";
        line += std::to_string(frame[i]);
    }
    line += "]\n";
    io::write_stdout_now(line);
}

}  // namespace

JOINTBUS_HOT
OperationError read_status(io::Port& port, std::uint8_t expected_id, std::vector<std::uint8_t>& buf,
                                        bus::StatusView& status) {
    // A frame that is already whole in the port's buffer is checked where it
    // lies; any other is read into `buf` piece by piece.
    const std::uint8_t* frame;
    std::size_t n;
    const std::span<const std::uint8_t> in = port.buffered();
    // This header test only picks the path; a frame that fails it is read and checked again on the
    // slow path below.
    if (in.size() >= kHeaderLen && in[0] == 0xFF && in[1] == 0xFF && in.size() - kHeaderLen >= in[3]) {
        frame = in.data();
        n = frame[3];
        port.skip(kHeaderLen + n);
    } else {
        std::uint8_t* f = bus::frame_room(buf, kHeaderLen);
        if (io::IoError e = port.read_exactly(f, kHeaderLen)) return OperationError::port(e);
        if (f[0] != 0xFF || f[1] != 0xFF) return OperationError::comm(CommKind::ParsingError);
        n = f[3];
        // f is taken again after sizing for the whole frame rather than kept from the first call.
        f = bus::frame_room(buf, kHeaderLen + n);
        if (io::IoError e = port.read_exactly(f + kHeaderLen, n)) return OperationError::port(e);
        frame = f;
    }
    const std::size_t size = kHeaderLen + n;
    // A len under 2 leaves no room for the error byte and checksum; len 2 gives a 6-byte frame
    // with no parameters.
    if (size < 6) return OperationError::comm(CommKind::ParsingError);
    const std::uint8_t computed = bus::checksum8(std::span(frame + 2, n + 1));
    const std::uint8_t received = frame[size - 1];
    if (computed != received) {
        print_checksum_mismatch(received, computed, std::span(frame, size));
        return OperationError::comm(CommKind::ChecksumError);
    }
    // A wrong id is reported as a parsing error, and only after the checksum has passed.
    if (frame[2] != expected_id) return OperationError::comm(CommKind::ParsingError);
    status = bus::StatusView(expected_id, frame[4], std::span(frame + 5, n - 2));
    return {};
}

}  // namespace jointbus::frame1

namespace jointbus::dynamixel_protocol::v1 {

bus::OperationError refusal(std::uint8_t error) {
    using bus::DeviceError;
    // Bits are tested in the order 6, 4, 3 and the first set wins, so 0x48 gives InstructionError.
    // Alarm bits alone give no error.
    if (error & 0x40) return bus::OperationError::device(DeviceError::InstructionError);
    if (error & 0x10) return bus::OperationError::device(DeviceError::ChecksumError);
    if (error & 0x08) return bus::OperationError::device(DeviceError::RangeError);
    return {};
}

}  // namespace jointbus::dynamixel_protocol::v1
