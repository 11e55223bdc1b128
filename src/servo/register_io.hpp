// One register of one or several devices, through any handler: the reply is
// checked against the register's width before a value is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bus/byte_list.hpp"
#include "bus/operation_error.hpp"
#include "io/port.hpp"
#include "servo/codecs.hpp"
#include "servo/model.hpp"

namespace jointbus::servo {

inline bus::OperationError wrong_width() { return bus::OperationError::comm(bus::CommKind::ParsingError); }

template <class Handler>
bus::OperationError read_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                             std::int64_t& out) {
    std::vector<std::uint8_t> reply;
    if (bus::OperationError e = h.read(port, id, r.addr, static_cast<std::uint8_t>(width(r.raw)), reply)) return e;
    if (reply.size() != width(r.raw)) return wrong_width();
    out = get_raw(reply.data(), r.raw);
    return {};
}

template <class Handler>
bus::OperationError sync_read_raw(const Handler& h, io::Port& port, const Register& r,
                                  std::span<const std::uint8_t> ids, std::vector<std::int64_t>& out) {
    bus::ByteList replies;
    if (bus::OperationError e = h.sync_read(port, ids, r.addr, static_cast<std::uint8_t>(width(r.raw)), replies))
        return e;
    if (!decode_values(replies, r.raw, out)) return wrong_width();
    return {};
}

template <class Handler>
bus::OperationError write_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                              std::int64_t value) {
    std::uint8_t bytes[4];
    put_raw(bytes, r.raw, value);
    return h.write(port, id, r.addr, std::span(bytes, width(r.raw)));
}

template <class Handler>
bus::OperationError sync_write_raw(const Handler& h, io::Port& port, const Register& r,
                                   std::span<const std::uint8_t> ids, std::span<const std::int64_t> values) {
    bus::ByteList encoded;
    switch (width(r.raw)) {
        case 1: encoded = encode_u8_values(values); break;
        case 2: encoded = encode_u16_values(values); break;
        default: encoded = encode_u32_values(values); break;
    }
    return h.sync_write(port, ids, r.addr, encoded);
}

// Compile-time lookup of a register row by name.
template <std::size_t N>
consteval const Register& find_register(const Register (&table)[N], std::string_view name) {
    for (const Register& r : table)
        if (std::string_view(r.name) == name) return r;
    throw "no such register";
}

}  // namespace jointbus::servo

// The named raw functions of a converted register, as thin wrappers over the
// generic ones above. Expects `kRegisters` in the enclosing namespace.
#define JOINTBUS_RAW_READ_FUNCTIONS(HANDLER, NAME)                                                              \
    inline ::jointbus::bus::OperationError read_raw_##NAME(const HANDLER& h, ::jointbus::io::Port& port,        \
                                                           std::uint8_t id, std::int64_t& out) {                \
        return ::jointbus::servo::read_raw(h, port, ::jointbus::servo::find_register(kRegisters, #NAME), id,    \
                                           out);                                                                \
    }                                                                                                           \
    inline ::jointbus::bus::OperationError sync_read_raw_##NAME(const HANDLER& h, ::jointbus::io::Port& port,   \
                                                                std::span<const std::uint8_t> ids,              \
                                                                std::vector<std::int64_t>& out) {               \
        return ::jointbus::servo::sync_read_raw(h, port, ::jointbus::servo::find_register(kRegisters, #NAME),   \
                                                ids, out);                                                      \
    }

#define JOINTBUS_RAW_REGISTER_FUNCTIONS(HANDLER, NAME)                                                          \
    JOINTBUS_RAW_READ_FUNCTIONS(HANDLER, NAME)                                                                  \
    inline ::jointbus::bus::OperationError sync_write_raw_##NAME(const HANDLER& h, ::jointbus::io::Port& port,  \
                                                                 std::span<const std::uint8_t> ids,             \
                                                                 std::span<const std::int64_t> values) {        \
        return ::jointbus::servo::sync_write_raw(h, port, ::jointbus::servo::find_register(kRegisters, #NAME),  \
                                                 ids, values);                                                  \
    }
