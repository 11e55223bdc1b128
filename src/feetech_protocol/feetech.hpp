// The Feetech family: protocol 1.0 frames byte for byte, with its own copy
// of the error kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bus/byte_list.hpp"
#include "bus/scratch.hpp"
#include "dynamixel_protocol/v1.hpp"
#include "io/port.hpp"

namespace jointbus::feetech_protocol {

using dynamixel_protocol::Instruction;

// An empty tag used only as a template argument: BasicCommunicationErrorKind<FeetechTag> is a type
// distinct from any instantiation with another family's tag.
struct FeetechTag {};
using CommunicationErrorKind = bus::BasicCommunicationErrorKind<FeetechTag>;

namespace feetech {

// Instruction packet for one device, using the Dynamixel protocol 1.0 instruction codes brought in
// above. params is a non-owning span, so the bytes it refers to must stay alive until to_bytes has
// run.
struct InstructionPacketFeetech {
    std::span<const std::uint8_t> params;
    Instruction instruction;
    std::uint8_t id;

    // The enum is narrowed to its one-byte code and the framing is left to frame1::encode;
    // whatever error it reports is returned as is.
    bus::OperationError to_bytes(std::vector<std::uint8_t>& out) const {
        return frame1::encode(id, static_cast<std::uint8_t>(instruction), params, out);
    }
};

using StatusPacketFeetech = bus::StatusView;

// StatusPacketFeetech is only an alias of bus::StatusView, so this fills the same view type the
// shared bus code uses; all four arguments go to frame1::read_status unchanged and its result is
// returned.
inline bus::OperationError read_status_packet(io::Port& port, std::uint8_t expected_id,
                                              std::vector<std::uint8_t>& frame, StatusPacketFeetech& status) {
    return frame1::read_status(port, expected_id, frame, status);
}

}  // namespace feetech

// Stateless operations over Feetech frames; no pauses, and a factory reset
// that does not look at its flags (the handler refuses them).
struct Protocol {
    // Every member is static and takes the port on each call, so Protocol keeps no state between
    // calls and needs no instance.
    static bus::OperationError ping(io::Port& port, std::uint8_t id, bool& answered);
    static bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                                    std::vector<std::uint8_t>& out);
    static bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                     std::span<const std::uint8_t> data);
    static bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                         std::uint8_t length, bus::ByteList& out);
    static bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                          const bus::ByteList& values);
    static bus::OperationError reboot(io::Port& port, std::uint8_t id, bool& answered);
    static bus::OperationError factory_reset(io::Port& port, std::uint8_t id, bool conserve_id_only,
                                             bool conserve_id_and_baudrate);

    // The same, building frames in buffers that the caller reuses.
    static bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                                    std::vector<std::uint8_t>& out, bus::Scratch& scratch);
    static bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                     std::span<const std::uint8_t> data, bus::Scratch& scratch);
    static bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                         std::uint8_t length, bus::ByteList& out, bus::Scratch& scratch);
    static bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                          const bus::ByteList& values, bus::Scratch& scratch);
};

// All members are const and Protocol holds no state, so one handler can serve any number of calls.
// ping, reboot and both sync operations, with and without scratch, forward straight to Protocol's
// statics without consulting post_delay.
struct FeetechProtocolHandler {
    std::optional<io::Duration> post_delay;
    // An instance of the stateless Protocol; the inline members call Protocol:: statically rather
    // than through this field.
    Protocol protocol;

    bus::OperationError ping(io::Port& port, std::uint8_t id, bool& answered) const {
        return Protocol::ping(port, id, answered);
    }
    bus::OperationError reboot(io::Port& port, std::uint8_t id, bool& answered) const {
        return Protocol::reboot(port, id, answered);
    }
    bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                             std::vector<std::uint8_t>& out) const;
    bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                              std::span<const std::uint8_t> data) const;
    bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                  std::uint8_t length, bus::ByteList& out) const {
        return Protocol::sync_read(port, ids, addr, length, out);
    }
    bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                   const bus::ByteList& values) const {
        return Protocol::sync_write(port, ids, addr, values);
    }
    bus::OperationError factory_reset(io::Port& port, std::uint8_t id, bool conserve_id_only,
                                      bool conserve_id_and_baudrate) const;

    // The same, building frames in buffers that the caller reuses.
    bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                             std::vector<std::uint8_t>& out, bus::Scratch& scratch) const;
    bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr, std::span<const std::uint8_t> data,
                              bus::Scratch& scratch) const;
    // The scratch versions of the sync operations also forward unchanged, handing the caller's
    // Scratch through to Protocol.
    bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                  std::uint8_t length, bus::ByteList& out, bus::Scratch& scratch) const {
        return Protocol::sync_read(port, ids, addr, length, out, scratch);
    }
    bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                   const bus::ByteList& values, bus::Scratch& scratch) const {
        return Protocol::sync_write(port, ids, addr, values, scratch);
    }
};

}  // namespace jointbus::feetech_protocol
