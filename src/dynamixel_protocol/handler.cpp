/*
 * Implements the Dynamixel handler by giving the shared bus::Ops template one of two protocol
 * families and choosing between them on each call from protocol_version. Each family struct
 * gathers its protocol's frame limits, status sizes, encoder, status reader and error-byte
 * decoding, and forwards to the v1 and v2 code. Every public operation has an overload that builds
 * a throwaway Scratch and forwards to the overload taking the caller's Scratch. Only the second
 * avoids allocating once its buffers have grown. Single-device reads and writes add the optional
 * post_delay after the exchange; sync operations and probes do not.
 */
#include "dynamixel_protocol/handler.hpp"

#include "bus/ops.hpp"
#include "dynamixel_protocol/v1.hpp"
#include "dynamixel_protocol/v2.hpp"
#include "hot.hpp"

namespace jointbus::dynamixel_protocol {

namespace {

// Protocol 1.0 settings for bus::Ops: one-byte register addresses, a parameter cap of
// frame1::kMaxParams with no stuffing, and a status frame of 6 + P bytes, for example 8 bytes for
// a 2-byte read.
struct FamilyV1 {
    static constexpr std::size_t kAddrBytes = 1;
    static constexpr std::uint64_t kMaxDataLen = 255;
    static constexpr std::uint64_t kMaxParamsUnstuffed = frame1::kMaxParams;
    // FF FF id len error .. checksum
    static constexpr std::size_t status_bytes(std::size_t params) { return 6 + params; }
    static constexpr std::size_t kPingParams = 0;
    // Builds a protocol-1.0 instruction frame into out; the instruction arrives as a raw byte and
    // is cast back to Instruction for the packet type.
    static bus::OperationError encode(std::uint8_t id, std::uint8_t ins, std::span<const std::uint8_t> params,
                                      std::vector<std::uint8_t>& out) {
        return v1::InstructionPacketV1{params, static_cast<Instruction>(ins), id}.to_bytes(out);
    }
    static bus::OperationError read_status(io::Port& port, std::uint8_t id, std::vector<std::uint8_t>& frame,
                                           bus::StatusView& status) {
        return v1::read_status_packet(port, id, frame, status);
    }
    // Error-byte bits 6, 4 and 3, which protocol 1.0 treats as not executed; refusal reports the
    // first of them that is set.
    static constexpr std::uint8_t kRefusalBits = v1::kRefusalBits;
    static bus::OperationError refusal(std::uint8_t error) { return v1::refusal(error); }
};

// Protocol 2.0 settings: two-byte addresses and a parameter cap equal to v2::kMaxParams, which v2
// counts after stuffing. status_bytes allows for the most stuffing possible: each inserted byte
// needs a whole FF FF FD among the error byte and parameters, so 5 parameters give 11 + 5 + (6 /
// 3) = 18 bytes.
struct FamilyV2 {
    static constexpr std::size_t kAddrBytes = 2;
    static constexpr std::uint64_t kMaxDataLen = 65535;
    static constexpr std::uint64_t kMaxParamsUnstuffed = v2::kMaxParams;
    // FF FF FD 00 id lenL lenH 55 error .. crcL crcH; the error byte and the
    // parameters may be stuffed, one byte per FF FF FD among them.
    static constexpr std::size_t status_bytes(std::size_t params) { return 11 + params + (params + 1) / 3; }
    static constexpr std::size_t kPingParams = 3;  // model number, firmware version
    static bus::OperationError encode(std::uint8_t id, std::uint8_t ins, std::span<const std::uint8_t> params,
                                      std::vector<std::uint8_t>& out) {
        return v2::InstructionPacketV2{params, static_cast<Instruction>(ins), id}.to_bytes(out);
    }
    static bus::OperationError read_status(io::Port& port, std::uint8_t id, std::vector<std::uint8_t>& frame,
                                           bus::StatusView& status) {
        return v2::read_status_packet(port, id, frame, status);
    }
    static constexpr std::uint8_t kRefusalBits = v2::kRefusalBits;
    static bus::OperationError refusal(std::uint8_t error) { return v2::refusal(error); }
};

using OpsV1 = bus::Ops<FamilyV1>;
using OpsV2 = bus::Ops<FamilyV2>;

}  // namespace

// Calls OpsV2 when protocol_version is V2 and OpsV1 for any other value. The macro is undefined at
// the end of the file, so it does not leak into other code.
#define JOINTBUS_DISPATCH(call) \
    (protocol_version == ProtocolVersion::V2 ? OpsV2::call : OpsV1::call)

// Ping and reboot share Ops::probe and differ only in the instruction sent.
bus::OperationError DynamixelProtocolHandler::ping(io::Port& port, std::uint8_t id, bool& answered) const {
    return JOINTBUS_DISPATCH(probe(port, id, Instruction::Ping, answered));
}

bus::OperationError DynamixelProtocolHandler::reboot(io::Port& port, std::uint8_t id, bool& answered) const {
    return JOINTBUS_DISPATCH(probe(port, id, Instruction::Reboot, answered));
}

bus::OperationError DynamixelProtocolHandler::read(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                   std::uint8_t length, std::vector<std::uint8_t>& out) const {
    // A fresh Scratch on each call starts with empty buffers, so this overload allocates on every
    // transaction.
    bus::Scratch scratch;
    return read(port, id, addr, length, out, scratch);
}

JOINTBUS_HOT
bus::OperationError DynamixelProtocolHandler::read(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                   std::uint8_t length, std::vector<std::uint8_t>& out,
                                                   bus::Scratch& scratch) const {
    bus::OperationError e = JOINTBUS_DISPATCH(read(port, id, addr, length, out, scratch));
    // The delay is slept whether the read succeeded or failed, unlike write below.
    if (post_delay) port.sleep(*post_delay);
    return e;
}

bus::OperationError DynamixelProtocolHandler::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                    std::span<const std::uint8_t> data) const {
    bus::Scratch scratch;
    return write(port, id, addr, data, scratch);
}

JOINTBUS_HOT
bus::OperationError DynamixelProtocolHandler::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                    std::span<const std::uint8_t> data, bus::Scratch& scratch) const {
    bus::OperationError e = JOINTBUS_DISPATCH(write(port, id, addr, data, scratch));
    // Only a successful write is followed by the delay; an error returns at once.
    if (e.ok() && post_delay) port.sleep(*post_delay);
    return e;
}

bus::OperationError DynamixelProtocolHandler::sync_read(io::Port& port, std::span<const std::uint8_t> ids,
                                                        std::uint8_t addr, std::uint8_t length,
                                                        bus::ByteList& out) const {
    bus::Scratch scratch;
    return sync_read(port, ids, addr, length, out, scratch);
}

JOINTBUS_HOT
bus::OperationError DynamixelProtocolHandler::sync_read(io::Port& port, std::span<const std::uint8_t> ids,
                                                        std::uint8_t addr, std::uint8_t length, bus::ByteList& out,
                                                        bus::Scratch& scratch) const {
    // Sync operations take no post_delay.
    return JOINTBUS_DISPATCH(sync_read(port, ids, addr, length, out, scratch));
}

bus::OperationError DynamixelProtocolHandler::sync_write(io::Port& port, std::span<const std::uint8_t> ids,
                                                         std::uint8_t addr, const bus::ByteList& values) const {
    bus::Scratch scratch;
    return sync_write(port, ids, addr, values, scratch);
}

JOINTBUS_HOT
bus::OperationError DynamixelProtocolHandler::sync_write(io::Port& port, std::span<const std::uint8_t> ids,
                                                         std::uint8_t addr, const bus::ByteList& values,
                                                         bus::Scratch& scratch) const {
    return JOINTBUS_DISPATCH(sync_write(port, ids, addr, values, scratch));
}

bus::OperationError DynamixelProtocolHandler::factory_reset(io::Port& port, std::uint8_t id, bool conserve_id_only,
                                                            bool conserve_id_and_baudrate) const {
    if (protocol_version == ProtocolVersion::V2) {
        // Keeping id and baud rate wins when both flags are set. So (false, true) and (true, true)
        // send 0x02, (true, false) sends 0x01, and (false, false) sends 0xFF.
        const std::uint8_t option = conserve_id_and_baudrate ? 0x02 : conserve_id_only ? 0x01 : 0xFF;
        // The option byte is passed by the address of a local that lives until this call returns.
        return OpsV2::factory_reset(port, id, &option);
    }
    // Protocol 1.0 is sent no option byte, so any request to keep settings returns an Unsupported
    // communication error and nothing reaches the port.
    if (conserve_id_only || conserve_id_and_baudrate) return CommunicationErrorKind{bus::CommKind::Unsupported};
    return OpsV1::factory_reset(port, id, nullptr);
}

#undef JOINTBUS_DISPATCH

}  // namespace jointbus::dynamixel_protocol
