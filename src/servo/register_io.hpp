// One register of one or several devices, through any handler: the reply is
// checked against the register's width before a value is decoded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bus/byte_list.hpp"
#include "bus/operation_error.hpp"
#include "bus/scratch.hpp"
#include "io/port.hpp"
#include "servo/codecs.hpp"
#include "servo/model.hpp"

namespace jointbus::servo {

// A reply of another width is no answer to this request: whatever may
// follow it is let in and dropped before the next exchange.
inline bus::OperationError wrong_width(io::Port& port) {
    port.failed(0);
    return bus::OperationError::comm(bus::CommKind::ParsingError);
}

// Each operation runs in the caller's scratch buffers, so a controller that
// keeps one set allocates nothing per transaction; the overloads without
// scratch use a local set. `order` is the byte order of the values given and
// taken: the register's own for its converted methods, little-endian (the
// bytes as they stand) for raw values.
template <class Handler>
bus::OperationError read_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                             std::int64_t& out, bus::Scratch& s, ByteOrder order = ByteOrder::Little) {
    const std::size_t w = width(r.raw);
    if (bus::OperationError e = h.read(port, id, r.addr, static_cast<std::uint8_t>(w), s.reply, s)) return e;
    if (s.reply.size() != w) [[unlikely]] return wrong_width(port);
    out = get_raw(s.reply.data(), r.raw, order);
    return {};
}

// `out` (any vector of int64) holds one value per id on success.
template <class Handler, class Out>
bus::OperationError sync_read_raw(const Handler& h, io::Port& port, const Register& r,
                                  std::span<const std::uint8_t> ids, Out& out, bus::Scratch& s,
                                  ByteOrder order = ByteOrder::Little) {
    const std::size_t w = width(r.raw);
    if (bus::OperationError e = h.sync_read(port, ids, r.addr, static_cast<std::uint8_t>(w), s.list, s)) return e;
    if (!decode_values(s.list, r.raw, out, order)) [[unlikely]] return wrong_width(port);
    return {};
}

template <class Handler>
bus::OperationError write_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                              std::int64_t value, bus::Scratch& s, ByteOrder order = ByteOrder::Little) {
    std::uint8_t bytes[4];
    put_raw(bytes, r.raw, value, order);
    return h.write(port, id, r.addr, std::span(bytes, width(r.raw)), s);
}

template <class Handler>
bus::OperationError sync_write_raw(const Handler& h, io::Port& port, const Register& r,
                                   std::span<const std::uint8_t> ids, std::span<const std::int64_t> values,
                                   bus::Scratch& s, ByteOrder order = ByteOrder::Little) {
    encode_values(values, r.raw, s.list, order);
    return h.sync_write(port, ids, r.addr, s.list, s);
}

// A record register travels as its bytes: `out` holds width(r) bytes per
// device on success. The caller turns them into fields.
template <class Handler>
bus::OperationError read_record(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                                std::uint8_t* out, bus::Scratch& s) {
    const std::size_t w = width(r);
    if (bus::OperationError e = h.read(port, id, r.addr, static_cast<std::uint8_t>(w), s.reply, s)) return e;
    if (s.reply.size() != w) return wrong_width(port);
    std::copy(s.reply.begin(), s.reply.end(), out);
    return {};
}

template <class Handler, class Out>
bus::OperationError sync_read_records(const Handler& h, io::Port& port, const Register& r,
                                      std::span<const std::uint8_t> ids, Out& out, bus::Scratch& s) {
    const std::size_t w = width(r);
    if (bus::OperationError e = h.sync_read(port, ids, r.addr, static_cast<std::uint8_t>(w), s.list, s)) return e;
    for (std::size_t i = 0; i < s.list.size(); ++i)
        if (s.list[i].size() != w) return wrong_width(port);
    out.resize(s.list.size() * w);
    for (std::size_t i = 0; i < s.list.size(); ++i) std::copy(s.list[i].begin(), s.list[i].end(), out.begin() + i * w);
    return {};
}

template <class Handler>
bus::OperationError write_record(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                                 std::span<const std::uint8_t> bytes, bus::Scratch& s) {
    return h.write(port, id, r.addr, bytes, s);
}

// `values`: width(r) bytes per value, back to back.
template <class Handler>
bus::OperationError sync_write_records(const Handler& h, io::Port& port, const Register& r,
                                       std::span<const std::uint8_t> ids, std::span<const std::uint8_t> values,
                                       bus::Scratch& s) {
    const std::size_t w = width(r);
    std::uint8_t* p = s.list.assign_equal(values.size() / w, w);
    std::copy(values.begin(), values.end(), p);
    return h.sync_write(port, ids, r.addr, s.list, s);
}

template <class Handler>
bus::OperationError read_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                             std::int64_t& out) {
    bus::Scratch s;
    return read_raw(h, port, r, id, out, s);
}
template <class Handler>
bus::OperationError sync_read_raw(const Handler& h, io::Port& port, const Register& r,
                                  std::span<const std::uint8_t> ids, std::vector<std::int64_t>& out) {
    bus::Scratch s;
    return sync_read_raw(h, port, r, ids, out, s);
}
template <class Handler>
bus::OperationError write_raw(const Handler& h, io::Port& port, const Register& r, std::uint8_t id,
                              std::int64_t value) {
    bus::Scratch s;
    return write_raw(h, port, r, id, value, s);
}
template <class Handler>
bus::OperationError sync_write_raw(const Handler& h, io::Port& port, const Register& r,
                                   std::span<const std::uint8_t> ids, std::span<const std::int64_t> values) {
    bus::Scratch s;
    return sync_write_raw(h, port, r, ids, values, s);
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
