/*
 * Gives the Feetech servos the same bus::Ops machinery as protocol 1.0, whose frames they share,
 * through a single family struct. Protocol forwards each operation straight to Ops, and its
 * overloads without a Scratch make a fresh one per call. FeetechProtocolHandler wraps Protocol's
 * single-device read and write with the optional post_delay and guards factory_reset. The family
 * differs from protocol 1.0 in treating no status bit as a refusal.
 */
#include "feetech_protocol/feetech.hpp"

#include "bus/ops.hpp"
#include "hot.hpp"

namespace jointbus::feetech_protocol {

namespace {

// Same sizes and limits as the protocol-1.0 family, so a status with P parameters is 6 + P bytes,
// for example 8 for a 2-byte read. Only the encoder, the status reader and the error-byte handling
// come from the feetech code.
struct FamilyFeetech {
    static constexpr std::size_t kAddrBytes = 1;
    static constexpr std::uint64_t kMaxDataLen = 255;
    static constexpr std::uint64_t kMaxParamsUnstuffed = frame1::kMaxParams;
    // FF FF id len error .. checksum
    static constexpr std::size_t status_bytes(std::size_t params) { return 6 + params; }
    static constexpr std::size_t kPingParams = 0;
    static bus::OperationError encode(std::uint8_t id, std::uint8_t ins, std::span<const std::uint8_t> params,
                                      std::vector<std::uint8_t>& out) {
        // The raw instruction byte is cast back to Instruction for the Feetech packet type.
        return feetech::InstructionPacketFeetech{params, static_cast<Instruction>(ins), id}.to_bytes(out);
    }
    static bus::OperationError read_status(io::Port& port, std::uint8_t id, std::vector<std::uint8_t>& frame,
                                           bus::StatusView& status) {
        return feetech::read_status_packet(port, id, frame, status);
    }
    // Every bit of the error byte is an alarm: no status is a refusal.
    static constexpr std::uint8_t kRefusalBits = 0;
    // Always success, matching a kRefusalBits of 0: a status with alarm bits set still counts as
    // executed.
    static bus::OperationError refusal(std::uint8_t) { return {}; }
};

using Ops = bus::Ops<FamilyFeetech>;

}  // namespace

bus::OperationError Protocol::ping(io::Port& port, std::uint8_t id, bool& answered) {
    // ping and reboot share Ops::probe and differ only in the instruction sent.
    return Ops::probe(port, id, Instruction::Ping, answered);
}
bus::OperationError Protocol::reboot(io::Port& port, std::uint8_t id, bool& answered) {
    return Ops::probe(port, id, Instruction::Reboot, answered);
}
bus::OperationError Protocol::read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                                   std::vector<std::uint8_t>& out) {
    // A local Scratch, so these overloads allocate on every call.
    bus::Scratch scratch;
    return Ops::read(port, id, addr, length, out, scratch);
}
bus::OperationError Protocol::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                    std::span<const std::uint8_t> data) {
    bus::Scratch scratch;
    return Ops::write(port, id, addr, data, scratch);
}
bus::OperationError Protocol::sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                        std::uint8_t length, bus::ByteList& out) {
    bus::Scratch scratch;
    return Ops::sync_read(port, ids, addr, length, out, scratch);
}
bus::OperationError Protocol::sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                         const bus::ByteList& values) {
    bus::Scratch scratch;
    return Ops::sync_write(port, ids, addr, values, scratch);
}
// These overloads use the caller's Scratch, so repeated transactions reuse its buffers.
JOINTBUS_HOT
bus::OperationError Protocol::read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                                   std::vector<std::uint8_t>& out, bus::Scratch& scratch) {
    return Ops::read(port, id, addr, length, out, scratch);
}
JOINTBUS_HOT
bus::OperationError Protocol::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                    std::span<const std::uint8_t> data, bus::Scratch& scratch) {
    return Ops::write(port, id, addr, data, scratch);
}
JOINTBUS_HOT
bus::OperationError Protocol::sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                        std::uint8_t length, bus::ByteList& out, bus::Scratch& scratch) {
    return Ops::sync_read(port, ids, addr, length, out, scratch);
}
JOINTBUS_HOT
bus::OperationError Protocol::sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                         const bus::ByteList& values, bus::Scratch& scratch) {
    return Ops::sync_write(port, ids, addr, values, scratch);
}
// Both conserve flags are ignored and no option byte is sent;
// FeetechProtocolHandler::factory_reset rejects the flags before calling this.
bus::OperationError Protocol::factory_reset(io::Port& port, std::uint8_t id, bool, bool) {
    return Ops::factory_reset(port, id, nullptr);
}

bus::OperationError FeetechProtocolHandler::read(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                 std::uint8_t length, std::vector<std::uint8_t>& out) const {
    bus::Scratch scratch;
    return read(port, id, addr, length, out, scratch);
}

JOINTBUS_HOT
bus::OperationError FeetechProtocolHandler::read(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                 std::uint8_t length, std::vector<std::uint8_t>& out,
                                                 bus::Scratch& scratch) const {
    bus::OperationError e = Protocol::read(port, id, addr, length, out, scratch);
    // The delay is slept after every read, whatever its result.
    if (post_delay) port.sleep(*post_delay);
    return e;
}

bus::OperationError FeetechProtocolHandler::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                  std::span<const std::uint8_t> data) const {
    bus::Scratch scratch;
    return write(port, id, addr, data, scratch);
}

JOINTBUS_HOT
bus::OperationError FeetechProtocolHandler::write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                                  std::span<const std::uint8_t> data, bus::Scratch& scratch) const {
    bus::OperationError e = Protocol::write(port, id, addr, data, scratch);
    // Only a successful write is followed by the delay.
    if (e.ok() && post_delay) port.sleep(*post_delay);
    return e;
}

bus::OperationError FeetechProtocolHandler::factory_reset(io::Port& port, std::uint8_t id, bool conserve_id_only,
                                                          bool conserve_id_and_baudrate) const {
    // The reset below is always sent without an option byte, so asking to keep the id or baud rate
    // fails as Unsupported before anything is sent.
    if (conserve_id_only || conserve_id_and_baudrate) return CommunicationErrorKind{bus::CommKind::Unsupported};
    return Protocol::factory_reset(port, id, false, false);
}

}  // namespace jointbus::feetech_protocol
