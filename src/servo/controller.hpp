// The native controller behind every Python controller class: the handler
// of the model's bus and the open port. Register-level operations dispatch
// to the right handler once, here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bus/byte_list.hpp"
#include "dynamixel_protocol/handler.hpp"
#include "feetech_protocol/feetech.hpp"
#include "io/port.hpp"
#include "servo/model.hpp"
#include "servo/register_io.hpp"

namespace jointbus::servo {

// Holds both protocol handlers but uses only the one matching `bus`. Every register operation goes
// through `with_handler` to the free functions of register_io.hpp, which use the handler and the
// open `port`.
struct Controller {
    Bus bus;
    dynamixel_protocol::DynamixelProtocolHandler handler;  // Dynamixel and Tarvo models
    feetech_protocol::FeetechProtocolHandler feetech;      // Feetech models
    // Owned by the controller, and dereferenced by every operation, so it must be set before any
    // of them is called.
    std::unique_ptr<io::Port> port;

    // The Dynamixel handler gets V1 only for `Bus::DynamixelV1`; every other bus, Feetech
    // included, leaves it at V2, unused there.
    Controller(Bus b, std::unique_ptr<io::Port> p) : bus(b), port(std::move(p)) {
        handler.protocol_version =
            b == Bus::DynamixelV1 ? dynamixel_protocol::ProtocolVersion::V1 : dynamixel_protocol::ProtocolVersion::V2;
    }

    // Calls f with the handler of this controller's bus.
    template <class F>
    decltype(auto) with_handler(F&& f) {
        // The two `return`s share one deduced type, so `f` must return the same type for either
        // handler, as each lambda below does with `bus::OperationError`.
        if (bus == Bus::Feetech) return f(feetech);
        return f(handler);
    }

    // `order`: the byte order of the values (see register_io.hpp).
    bus::OperationError read_register(const Register& r, std::uint8_t id, std::int64_t& out, bus::Scratch& s,
                                      ByteOrder order = ByteOrder::Little) {
        // `out` receives the raw register integer; conversion to user units is left to the caller.
        return with_handler([&](auto& h) { return read_raw(h, *port, r, id, out, s, order); });
    }
    template <class Out>
    bus::OperationError sync_read_register(const Register& r, std::span<const std::uint8_t> ids, Out& out,
                                           bus::Scratch& s, ByteOrder order = ByteOrder::Little) {
        return with_handler([&](auto& h) { return sync_read_raw(h, *port, r, ids, out, s, order); });
    }
    bus::OperationError write_register(const Register& r, std::uint8_t id, std::int64_t value, bus::Scratch& s,
                                       ByteOrder order = ByteOrder::Little) {
        return with_handler([&](auto& h) { return write_raw(h, *port, r, id, value, s, order); });
    }
    bus::OperationError sync_write_register(const Register& r, std::span<const std::uint8_t> ids,
                                            std::span<const std::int64_t> values, bus::Scratch& s,
                                            ByteOrder order = ByteOrder::Little) {
        return with_handler([&](auto& h) { return sync_write_raw(h, *port, r, ids, values, s, order); });
    }

    bus::OperationError read_record(const Register& r, std::uint8_t id, std::uint8_t* out, bus::Scratch& s) {
        // The `servo::` prefix is needed: unqualified, the name would find this member function,
        // not the free one.
        return with_handler([&](auto& h) { return servo::read_record(h, *port, r, id, out, s); });
    }
    template <class Out>
    bus::OperationError sync_read_records(const Register& r, std::span<const std::uint8_t> ids, Out& out,
                                          bus::Scratch& s) {
        return with_handler([&](auto& h) { return servo::sync_read_records(h, *port, r, ids, out, s); });
    }
    bus::OperationError write_record(const Register& r, std::uint8_t id, std::span<const std::uint8_t> bytes,
                                     bus::Scratch& s) {
        return with_handler([&](auto& h) { return servo::write_record(h, *port, r, id, bytes, s); });
    }
    // `values` holds the bytes of every device in one flat span, in the order of `ids`.
    bus::OperationError sync_write_records(const Register& r, std::span<const std::uint8_t> ids,
                                           std::span<const std::uint8_t> values, bus::Scratch& s) {
        return with_handler([&](auto& h) { return servo::sync_write_records(h, *port, r, ids, values, s); });
    }
};

}  // namespace jointbus::servo
