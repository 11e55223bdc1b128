// The seven bus operations, written once over a frame family. A family
// provides: kAddrBytes (1 or 2), kMaxDataLen (per-device sync-write length),
// status_bytes(params) (the longest status frame of that many parameter
// bytes, stuffing included), kPingParams (parameter bytes of a ping's
// status), encode(id, instr, params, out), read_status(port, id, frame, status),
// kRefusalBits (the error-byte bits that say the instruction was not
// executed) and refusal(error), the error those bits name.
// The register operations build their frames in the caller's Scratch.
//
// Every step is given the longest status its request can get back, so
// that neither its deadline nor the settle after a failure depends on what
// a (possibly corrupted) header announces. Every failure after the request
// went out tells the port how much may still be on its way, so that the
// next exchange lets it in and drops it.
// Devices never answer the broadcast id: a write, reboot or factory reset
// sent to it waits for nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bus/byte_list.hpp"
#include "bus/exchange.hpp"
#include "bus/frame.hpp"
#include "bus/scratch.hpp"
#include "dynamixel_protocol/instruction.hpp"
#include "hot.hpp"

namespace jointbus::bus {

using dynamixel_protocol::Instruction;

std::string sync_write_refusal(std::size_t ids, std::size_t values, bool unequal, std::uint64_t len,
                               std::uint64_t max_len);

// Register widths get a copy of known size, which the compiler inlines.
inline void copy_value(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    switch (n) {
        case 0: return;
        case 1: *to = *from; return;
        case 2: std::memcpy(to, from, 2); return;
        case 4: std::memcpy(to, from, 4); return;
        default: std::memcpy(to, from, n);
    }
}

template <class F>
struct Ops {
    static void put_word(std::vector<std::uint8_t>& p, std::uint16_t v) {
        p.push_back(static_cast<std::uint8_t>(v & 0xFF));
        if constexpr (F::kAddrBytes == 2) p.push_back(static_cast<std::uint8_t>(v >> 8));
    }

    JOINTBUS_HOT
    static OperationError send(io::Port& port, std::uint8_t id, Instruction ins, std::span<const std::uint8_t> params,
                               std::vector<std::uint8_t>& frame, std::size_t reply_bytes) {
        if (OperationError e = F::encode(id, static_cast<std::uint8_t>(ins), params, frame)) return e;
        return send_frame(port, frame, reply_bytes);
    }

    // A failed exchange whose status frames from `frames` devices, of
    // `params` parameter bytes each, may still be on their way.
    static OperationError fail(io::Port& port, OperationError e, std::size_t frames, std::size_t params) {
        port.failed(frames * F::status_bytes(params));
        return e;
    }

    static OperationError refusal(const StatusView& status) {
        if (status.error() & F::kRefusalBits) [[unlikely]]
            return F::refusal(status.error());
        return {};
    }

    // One status frame, read whole, with `later` more frames of `params`
    // bytes expected after it. A device that refused the instruction fails
    // the call like any other error; its frame was read whole, so only the
    // later ones are left to settle. Alarm bits never fail it.
    [[gnu::always_inline]] static OperationError reply(io::Port& port, std::uint8_t id, std::vector<std::uint8_t>& frame,
                                StatusView& status, std::size_t later, std::size_t params) {
        if (OperationError e = F::read_status(port, id, frame, status)) [[unlikely]]
            return fail(port, std::move(e), later + 1, params);
        if (OperationError e = refusal(status)) [[unlikely]]
            return later ? fail(port, std::move(e), later, params) : e;
        return {};
    }

    // Ping and reboot: true when an acceptable status frame came back. Any
    // valid status answers a ping; a refused reboot did not happen. A reboot
    // of every device (the broadcast id) is true once it is sent.
    // Only a missing or unusable status is "no": a failure of the port
    // itself (an I/O error, a line that hung up) says nothing about the
    // device and fails the call.
    static OperationError probe(io::Port& port, std::uint8_t id, Instruction ins, bool& answered) {
        std::vector<std::uint8_t> frame;
        const bool broadcast_reboot = ins == Instruction::Reboot && id == dynamixel_protocol::kBroadcastId;
        const std::size_t params = ins == Instruction::Ping ? F::kPingParams : 0;
        if (OperationError e = send(port, id, ins, {}, frame, broadcast_reboot ? 0 : F::status_bytes(params)))
            return e;
        if (broadcast_reboot) {
            answered = true;
            return {};
        }
        StatusView status;
        if (OperationError e = F::read_status(port, id, frame, status)) {
            e = fail(port, std::move(e), 1, params);
            if (e.source() == OperationError::Source::Port && e.io().code() != io::IoError::Code::TimedOut) return e;
            answered = false;
            return {};
        }
        answered = ins == Instruction::Ping || refusal(status).ok();
        return {};
    }

    JOINTBUS_HOT
    static OperationError read(io::Port& port, std::uint8_t id, std::uint8_t addr, std::uint8_t len,
                               std::vector<std::uint8_t>& out, Scratch& s) {
        s.params.clear();
        s.params.reserve(2 * F::kAddrBytes);
        put_word(s.params, addr);
        put_word(s.params, len);
        if (OperationError e = send(port, id, Instruction::Read, s.params, s.frame, F::status_bytes(len))) return e;
        StatusView status;
        if (OperationError e = reply(port, id, s.status, status, 0, len)) [[unlikely]] return e;
        out.assign(status.params().begin(), status.params().end());
        return {};
    }

    JOINTBUS_HOT
    static OperationError write(io::Port& port, std::uint8_t id, std::uint8_t addr,
                                std::span<const std::uint8_t> data, Scratch& s) {
        s.params.clear();
        s.params.reserve(F::kAddrBytes + data.size());
        put_word(s.params, addr);
        s.params.insert(s.params.end(), data.begin(), data.end());
        const bool broadcast = id == dynamixel_protocol::kBroadcastId;
        if (OperationError e = send(port, id, Instruction::Write, s.params, s.frame, broadcast ? 0 : F::status_bytes(0)))
            return e;
        if (broadcast) return {};
        StatusView status;
        return reply(port, id, s.status, status, 0, 0);
    }

    JOINTBUS_HOT
    static OperationError sync_read(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                    std::uint8_t len, ByteList& out, Scratch& s) {
        s.params.clear();
        s.params.reserve(2 * F::kAddrBytes + ids.size());
        put_word(s.params, addr);
        put_word(s.params, len);
        s.params.insert(s.params.end(), ids.begin(), ids.end());
        const std::size_t frame_bytes = F::status_bytes(len);
        if (OperationError e = send(port, dynamixel_protocol::kBroadcastId, Instruction::SyncRead, s.params, s.frame,
                                    ids.empty() ? 0 : frame_bytes))
            return e;
        out.clear();
        out.reserve(ids.size(), ids.size() * len);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Each device has its own time-out to answer.
            if (i != 0) port.begin_step(0, frame_bytes);
            StatusView status;
            if (OperationError e = reply(port, ids[i], s.status, status, ids.size() - i - 1, len)) [[unlikely]] {
                out.clear();
                return e;
            }
            out.push_back(status.params());
        }
        return {};
    }

    // Refused before the line is touched unless there is at least one id,
    // exactly one value per id, and all values have one length that the
    // frame can state: pairing up to the shorter list would skip devices.
    JOINTBUS_HOT
    static OperationError sync_write(io::Port& port, std::span<const std::uint8_t> ids, std::uint8_t addr,
                                     const ByteList& values, Scratch& s) {
        const std::uint64_t len = values.empty() ? 0 : values[0].size();
        bool unequal = false;
        for (std::size_t i = 1; i < values.size(); ++i) unequal |= values[i].size() != len;
        if (ids.empty() || ids.size() != values.size() || unequal || len > F::kMaxDataLen)
            return OperationError::refused(sync_write_refusal(ids.size(), values.size(), unequal, len, F::kMaxDataLen));
        const std::uint64_t total = 2 * F::kAddrBytes + ids.size() * (1 + len);
        if (total > F::kMaxParamsUnstuffed) return OperationError::refused(too_long_message(total, F::kMaxParamsUnstuffed));
        s.params.clear();
        s.params.reserve(total);
        put_word(s.params, addr);
        put_word(s.params, static_cast<std::uint16_t>(len));
        // One id byte, then its value: written in place, not appended piece
        // by piece, since this runs once per device on every sync write.
        s.params.resize(total);
        std::uint8_t* p = s.params.data() + 2 * F::kAddrBytes;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            *p++ = ids[i];
            copy_value(p, values[i].data(), len);
            p += len;
        }
        return send(port, dynamixel_protocol::kBroadcastId, Instruction::SyncWrite, s.params, s.frame, 0);
    }

    // `option` is sent as the one parameter when present (protocol 2.0).
    static OperationError factory_reset(io::Port& port, std::uint8_t id, const std::uint8_t* option) {
        std::vector<std::uint8_t> frame;
        std::span<const std::uint8_t> params;
        if (option) params = std::span(option, 1);
        const bool broadcast = id == dynamixel_protocol::kBroadcastId;
        if (OperationError e = send(port, id, Instruction::FactoryReset, params, frame,
                                    broadcast ? 0 : F::status_bytes(0)))
            return e;
        if (broadcast) return {};
        StatusView status;
        return reply(port, id, frame, status, 0, 0);
    }
};

}  // namespace jointbus::bus
