// The bus interface of every Dynamixel and Tarvo controller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bus/byte_list.hpp"
#include "bus/operation_error.hpp"
#include "bus/scratch.hpp"
#include "io/port.hpp"

namespace jointbus::dynamixel_protocol {

// Selects the frame family; handler.cpp treats every value other than V2 as V1.
enum class ProtocolVersion : std::uint8_t { V1 = 0, V2 = 1 };

// Each method is const and works on the port passed in, so the handler keeps only its two settings
// and no state from one transaction to the next.
struct DynamixelProtocolHandler {
    // Slept after every single-device read and every successful
    // single-device write; no constructor sets it.
    std::optional<io::Duration> post_delay;
    // Protocol 2.0 unless the caller sets otherwise.
    ProtocolVersion protocol_version = ProtocolVersion::V2;

    // ping and reboot report through answered as well as through the returned error.
    bus::OperationError ping(io::Port& port, std::uint8_t id, bool& answered) const;
    // The overloads without a Scratch build a fresh one per call and so allocate every time.
    // Repeated transactions should use the Scratch overloads below, which reuse the caller's
    // buffers.
    bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                             std::vector<std::uint8_t>& out) const;
    bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                              std::span<const std::uint8_t> data) const;
    // Sync operations never sleep post_delay, unlike single-device read and write.
    bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                  std::uint8_t length, bus::ByteList& out) const;
    bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                   const bus::ByteList& values) const;
    bus::OperationError reboot(io::Port& port, std::uint8_t id, bool& answered) const;

    // The same, building frames in buffers that the caller reuses.
    bus::OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t length,
                             std::vector<std::uint8_t>& out, bus::Scratch& scratch) const;
    // write sleeps post_delay only on success, while read sleeps it after every attempt.
    bus::OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr, std::span<const std::uint8_t> data,
                              bus::Scratch& scratch) const;
    bus::OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                  std::uint8_t length, bus::ByteList& out, bus::Scratch& scratch) const;
    bus::OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                   const bus::ByteList& values, bus::Scratch& scratch) const;
    // Under protocol 2.0 the flags choose what survives the reset, and keeping id and baud rate
    // takes precedence. Under protocol 1.0 either flag makes the call fail as Unsupported before
    // anything is sent.
    bus::OperationError factory_reset(io::Port& port, std::uint8_t id, bool conserve_id_only,
                                      bool conserve_id_and_baudrate) const;
};

}  // namespace jointbus::dynamixel_protocol
