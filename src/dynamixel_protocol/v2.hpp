// Protocol 2.0 frames:
//   FF FF FD 00 id lenL lenH instr params.. crcL crcH   (len = P + 3)
// and the status frame FF FF FD 00 id lenL lenH 55 error params.. crc.
// Parameters are byte-stuffed on the wire (FF FF FD -> FF FF FD FD), so a
// payload can never imitate a header.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bus/frame.hpp"
#include "dynamixel_protocol/instruction.hpp"
#include "dynamixel_protocol/v1.hpp"
#include "io/port.hpp"

namespace jointbus::dynamixel_protocol::v2 {

inline constexpr std::uint64_t kMaxParams = 65532;  // stuffed, so that len fits 16 bits
inline constexpr std::size_t kHeaderLen = 7;

// Appends `params` stuffed to `out`; returns the number of bytes appended.
std::size_t append_stuffed(std::span<const std::uint8_t> params, std::vector<std::uint8_t>& out);
// Number of bytes `params` takes once stuffed.
std::uint64_t stuffed_size(std::span<const std::uint8_t> params);
// Removes stuffing in place; returns the new length.
std::size_t unstuff(std::span<std::uint8_t> bytes);

struct InstructionPacketV2 {
    std::span<const std::uint8_t> params;
    Instruction instruction;
    std::uint8_t id;

    bus::OperationError to_bytes(std::vector<std::uint8_t>& out) const;
};

using StatusPacketV2 = bus::StatusView;

// Bits 0 to 6 of the error byte are an error number, non-zero when the
// instruction was not executed; bit 7 is the alert flag, which only says
// that the hardware-error register has something to tell.
inline constexpr std::uint8_t kRefusalBits = 0x7F;
bus::OperationError refusal(std::uint8_t error);

// Checks in a fixed order: header, length, CRC, id, status instruction,
// length again; the parameters come back unstuffed.
bus::OperationError read_status_packet(io::Port& port, std::uint8_t expected_id, std::vector<std::uint8_t>& frame,
                                       StatusPacketV2& status);

}  // namespace jointbus::dynamixel_protocol::v2
