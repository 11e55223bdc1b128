// Protocol 1.0 frames, which the Feetech family shares byte for byte:
//   FF FF id len instr params.. checksum      (len = P + 2)
// and the status frame FF FF id len error params.. checksum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bus/frame.hpp"
#include "dynamixel_protocol/instruction.hpp"
#include "io/port.hpp"

namespace jointbus::frame1 {

inline constexpr std::uint64_t kMaxParams = 253;
inline constexpr std::size_t kHeaderLen = 4;

bus::OperationError encode(std::uint8_t id, std::uint8_t instruction, std::span<const std::uint8_t> params,
                           std::vector<std::uint8_t>& out);
// Reads one status frame (where it lies in the port's buffer when it is
// whole there, else into the start of `frame`) and checks it in a fixed
// order: header, length, checksum (printing the mismatch line), id.
bus::OperationError read_status(io::Port& port, std::uint8_t expected_id, std::vector<std::uint8_t>& frame,
                                bus::StatusView& status);

}  // namespace jointbus::frame1

namespace jointbus::dynamixel_protocol {

struct DynamixelTag {};
using CommunicationErrorKind = bus::BasicCommunicationErrorKind<DynamixelTag>;

namespace v1 {

struct InstructionPacketV1 {
    std::span<const std::uint8_t> params;
    Instruction instruction;
    std::uint8_t id;

    bus::OperationError to_bytes(std::vector<std::uint8_t>& out) const {
        return frame1::encode(id, static_cast<std::uint8_t>(instruction), params, out);
    }
};

using StatusPacketV1 = bus::StatusView;

// The error byte is a set of flags. Instruction (bit 6), checksum (bit 4)
// and range (bit 3) errors say the instruction was not executed; input
// voltage, angle limit, overheating and overload are alarms.
inline constexpr std::uint8_t kRefusalBits = 0x58;
// The refusal named by the first of those bits, in that order.
bus::OperationError refusal(std::uint8_t error);

inline bus::OperationError read_status_packet(io::Port& port, std::uint8_t expected_id,
                                              std::vector<std::uint8_t>& frame, StatusPacketV1& status) {
    return frame1::read_status(port, expected_id, frame, status);
}

}  // namespace v1
}  // namespace jointbus::dynamixel_protocol
