// Drives one handler operation against whatever a "device" sends back and
// compares the result with a model built on the independent decoder.
//
// Input layout (reads past the end give 0):
//   sel      op = sel % 7 (ping, reboot, read, write, sync_read, sync_write,
//            factory_reset); bit 4: a short read ends in end-of-data rather
//            than a time-out; bit 5: stale bytes wait on the line; bit 6: a
//            post delay is set; bit 7: the port offers no bytes in place, so
//            every frame is copied rather than checked in the port's buffer
//   id addr len
//   count    sync ids (count % 5), write data length (count % 16)
//   vlen     sync-write value length (vlen % 5)
//   ids, then write data or sync-write values
//   stale    only with bit 5: n % 8, then n bytes
//   ...      the rest: the device's reply, arriving once the frame is written
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bus/byte_list.hpp"
#include "fuzz_support.hpp"
#include "scripted_port.hpp"

namespace fuzz {

namespace testkit = jointbus::testkit;

enum class Op : std::uint8_t { Ping, Reboot, Read, Write, SyncRead, SyncWrite, FactoryReset };

template <class Handler>
void run_status_case(Handler handler, Family family, ErrorByte errors, const std::uint8_t* data, std::size_t size) {
    using bus::OperationError;
    Reader in(data, size);
    const std::uint8_t sel = in.byte();
    const Op op = static_cast<Op>(sel % 7);
    const bool eof = sel & 0x10;
    const bool stale = sel & 0x20;
    if (sel & 0x40) handler.post_delay = io::Duration{0, 1000};
    const std::uint8_t id = in.byte();
    const std::uint8_t addr = in.byte();
    const std::uint8_t len = in.byte();
    const std::uint8_t count = in.byte();
    const std::size_t vlen = in.byte() % 5;

    Bytes ids;
    Bytes wdata;
    bus::ByteList values;
    if (op == Op::SyncRead || op == Op::SyncWrite) ids = in.take(count % 5);
    if (op == Op::Write) wdata = in.take(count % 16);
    if (op == Op::SyncWrite)
        for (std::size_t i = 0; i < ids.size(); ++i) values.push_back(in.take(vlen));

    testkit::ScriptedPort port;
    port.eof_when_empty = eof;
    if (sel & 0x80) port.in_place = 0;
    if (stale) port.feed(in.take(in.byte() % 8));
    const bool drains = !port.rx.empty();
    const Bytes reply = in.rest();
    port.device = [&reply](const Bytes&, testkit::ScriptedPort& p) {
        if (p.writes.size() == 1) p.feed(reply);
    };

    // Model: the frame that should have been written, then status frames
    // taken off the reply one after the other.
    std::uint8_t to = id;
    std::uint8_t instr = 0;
    Bytes params;
    switch (op) {
        case Op::Ping: instr = 0x01; break;
        case Op::Reboot: instr = 0x08; break;
        case Op::Read:
            instr = 0x02;
            put_field(params, family, addr);
            put_field(params, family, len);
            break;
        case Op::Write:
            instr = 0x03;
            put_field(params, family, addr);
            params.insert(params.end(), wdata.begin(), wdata.end());
            break;
        case Op::SyncRead:
            to = 0xFE;
            instr = 0x82;
            put_field(params, family, addr);
            put_field(params, family, len);
            params.insert(params.end(), ids.begin(), ids.end());
            break;
        case Op::SyncWrite:
            to = 0xFE;
            instr = 0x83;
            put_field(params, family, addr);
            put_field(params, family, static_cast<std::uint32_t>(vlen));
            for (std::size_t i = 0; i < ids.size(); ++i) {
                params.push_back(ids[i]);
                params.insert(params.end(), values[i].begin(), values[i].end());
            }
            break;
        case Op::FactoryReset:
            instr = 0x06;
            if (family == Family::V2) params.push_back(0xFF);  // no flags: reset everything
            break;
    }

    // Devices never answer the broadcast id: a write, reboot or factory
    // reset sent to it reads nothing and succeeds once it is sent.
    const bool unanswered = id == 0xFE && (op == Op::Write || op == Op::Reboot || op == Op::FactoryReset);
    std::size_t pos = 0;
    auto next = [&](std::uint8_t want) {
        if (unanswered) return StatusRead{};
        StatusRead r = expect_status(family, errors, std::span(reply).subspan(pos), want, eof);
        pos += r.consumed;
        return r;
    };

    OperationError got;
    Expected want;
    switch (op) {
        case Op::Ping:
        case Op::Reboot: {
            bool answered = false;
            got = op == Op::Ping ? handler.ping(port, id, answered) : handler.reboot(port, id, answered);
            // Any valid status answers a ping; a refused reboot did not happen.
            // A port that fails (not a silent device) fails the call.
            const Expected status = next(id).outcome;
            if (status.source == OperationError::Source::Port && status.io != io::IoError::Code::TimedOut) {
                want = status;
                break;
            }
            if (unanswered)
                FUZZ_CHECK(answered);
            else
                FUZZ_CHECK(answered == (op == Op::Ping ? status.answered() : status.is_ok()));
            break;
        }
        case Op::Read: {
            Bytes out;
            got = handler.read(port, id, addr, len, out);
            const StatusRead r = next(id);
            want = r.outcome;
            if (got.ok()) FUZZ_CHECK(out == r.params);
            break;
        }
        case Op::Write:
            got = handler.write(port, id, addr, wdata);
            want = next(id).outcome;
            break;
        case Op::SyncRead: {
            bus::ByteList out;
            out.push_back(Bytes{0xEE});  // must be replaced, never appended to
            got = handler.sync_read(port, ids, addr, len, out);
            std::vector<Bytes> entries;
            for (std::uint8_t want_id : ids) {
                StatusRead r = next(want_id);
                want = r.outcome;
                if (!want.is_ok()) break;
                entries.push_back(std::move(r.params));
            }
            if (got.ok()) {
                FUZZ_CHECK(out.size() == ids.size());
                for (std::size_t i = 0; i < entries.size(); ++i)
                    FUZZ_CHECK(Bytes(out[i].begin(), out[i].end()) == entries[i]);
            } else {
                FUZZ_CHECK(out.empty());
            }
            break;
        }
        case Op::SyncWrite:
            got = handler.sync_write(port, ids, addr, values);
            if (ids.empty()) want = Expected::refused();
            break;
        case Op::FactoryReset:
            got = handler.factory_reset(port, id, false, false);
            want = next(id).outcome;
            break;
    }

    check_outcome(got, want);
    if (want.source == OperationError::Source::Refused) {
        FUZZ_CHECK(port.writes.empty());
        FUZZ_CHECK(port.waiting_queries == 0);
        return;
    }
    FUZZ_CHECK(port.writes.size() == 1);
    check_instruction(family, port.writes[0], to, instr, params);
    // Nothing read past the frames the operation needed.
    FUZZ_CHECK(port.rx.size() == reply.size() - pos);
    const bool delayed = handler.post_delay && (op == Op::Read || (op == Op::Write && got.ok()));
    FUZZ_CHECK(port.sleeps.size() == std::size_t{drains} + std::size_t{delayed});
}

}  // namespace fuzz
