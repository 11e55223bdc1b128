/*
 * Runs the protocol handlers end to end against a ScriptedPort whose device callback answers each
 * written request with canned status frames. The tests check the request bytes written, the values
 * returned, and the refusals made before anything touches the line. They also check how failed
 * exchanges tell the port how many bytes may still come, broadcast behaviour and post-delays.
 * Last, they check how status error bytes become errors or alarms under protocol 1.0, 2.0 and
 * Feetech. v1_status and v2_status build valid replies, so each case gives only id, params and
 * error byte.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bus/checksum.hpp"
#include "dynamixel_protocol/handler.hpp"
#include "feetech_protocol/feetech.hpp"
#include "scripted_port.hpp"
#include "servo/register_io.hpp"

namespace {

using namespace jointbus;
using dynamixel_protocol::DynamixelProtocolHandler;
using dynamixel_protocol::ProtocolVersion;
using testkit::Bytes;
using testkit::hex;
using testkit::ScriptedPort;

// 1.0 status: the length is params + 2 (error and checksum), and the checksum covers everything
// after the FF FF header.
Bytes v1_status(std::uint8_t id, const Bytes& params, std::uint8_t error = 0) {
    Bytes f{0xFF, 0xFF, id, static_cast<std::uint8_t>(params.size() + 2), error};
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(bus::checksum8(std::span(f).subspan(2)));
    return f;
}

// 2.0 status with instruction 0x55. The low length byte is params + 4 (instruction, error, two CRC
// bytes) and the high byte is zero, so params must stay below 252 bytes. Params are inserted
// without stuffing.
Bytes v2_status(std::uint8_t id, const Bytes& params, std::uint8_t error = 0) {
    Bytes f{0xFF, 0xFF, 0xFD, 0x00, id, static_cast<std::uint8_t>(params.size() + 4), 0x00, 0x55, error};
    f.insert(f.end(), params.begin(), params.end());
    const std::uint16_t crc = bus::crc16(f);
    f.push_back(crc & 0xFF);
    f.push_back(crc >> 8);
    return f;
}

bus::ByteList list(std::initializer_list<Bytes> items) {
    bus::ByteList l;
    for (const Bytes& b : items) l.push_back(b);
    return l;
}

// Both shared handlers have no post-delay; the post-delay test builds its own handler.
const DynamixelProtocolHandler kV1{std::nullopt, ProtocolVersion::V1};
const DynamixelProtocolHandler kV2{std::nullopt, ProtocolVersion::V2};

TEST(Handler, ReadSendsFrameAndGivesParams) {
    ScriptedPort port;
    port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v2_status(1, hex("01 02 03"))); };
    Bytes out;
    ASSERT_TRUE(kV2.read(port, 1, 132, 4, out).ok());
    // Address 132 (0x84) and length 4 go out as 16-bit little-endian values, 84 00 04 00.
    EXPECT_EQ(port.writes.at(0), hex("FF FF FD 00 01 07 00 02 84 00 04 00 1D 15"));
    EXPECT_EQ(out, hex("01 02 03"));  // length is the caller's to check
}

TEST(Handler, PingAndRebootAnswerBoolean) {
    for (const auto* h : {&kV1, &kV2}) {
        ScriptedPort port;
        // answered starts true, so the false that follows has to come from the call.
        bool answered = true;  // a silent device: false, and no error
        EXPECT_TRUE(h->ping(port, 1, answered).ok());
        EXPECT_FALSE(answered);
        port.device = [h](const Bytes&, ScriptedPort& p) {
            p.feed(h->protocol_version == ProtocolVersion::V2 ? v2_status(2, {}) : v1_status(2, {}));
        };
        EXPECT_TRUE(h->reboot(port, 1, answered).ok());
        EXPECT_FALSE(answered) << "a reply from another id is no answer";
        EXPECT_TRUE(h->reboot(port, 2, answered).ok());
        EXPECT_TRUE(answered);
        port.endless = true;
        // A line that never goes quiet fails in the drain before the request, so it gives an error
        // instead of a false answer.
        EXPECT_EQ(h->ping(port, 2, answered).text(), "Timeout error");
    }
}

TEST(Handler, SyncReadInOrderAndFailsWhole) {
    ScriptedPort port;
    port.device = [](const Bytes&, ScriptedPort& p) {
        p.feed(v2_status(1, hex("0A")));
        p.feed(v2_status(3, hex("0C")));
    };
    bus::ByteList out;
    const Bytes ids{1, 2, 3};
    // Ids 1 and 3 answer, but 2 was expected second, so the reply from 3 fails the whole call and
    // out stays empty.
    EXPECT_EQ(kV2.sync_read(port, ids, 65, 1, out).text(), "Incorrect id (3 instead of 2)");
    EXPECT_TRUE(out.empty());
    const Bytes& w = port.writes.at(0);
    // 2.0 sync read params: address 65 and length 1, each as 16-bit little-endian, then the ids in
    // order.
    EXPECT_EQ(Bytes(w.begin() + 8, w.end() - 2), hex("41 00 01 00 01 02 03"));

    ScriptedPort v1port;
    v1port.device = [](const Bytes&, ScriptedPort& p) {
        p.feed(v1_status(3, hex("0A")));
        p.feed(v1_status(3, hex("0B")));
    };
    const Bytes twice{3, 3};
    // A repeated id is allowed; replies are matched to ids in order, so the second value comes
    // from the second reply.
    ASSERT_TRUE(kV1.sync_read(v1port, twice, 65, 1, out).ok());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1][0], 0x0B);
    // Under 1.0 a status from the wrong id is a parsing error, not an incorrect-id error, as with
    // the 1.0 reader.
    EXPECT_EQ(kV1.sync_read(v1port, Bytes{1, 2}, 65, 1, out).text(), "Parsing error");  // id 3 answered first

    ScriptedPort empty;
    // An empty id list still sends the request, with only address and length, and reads no
    // replies.
    ASSERT_TRUE(kV2.sync_read(empty, {}, 7, 1, out).ok());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Bytes(empty.writes.at(0).begin() + 8, empty.writes.at(0).end() - 2), hex("07 00 01 00"));
}

TEST(Handler, SyncWriteFrameAndRefusals) {
    ScriptedPort port;
    ASSERT_TRUE(kV1.sync_write(port, Bytes{1, 2}, 30, list({hex("10 00"), hex("20 00")})).ok());
    // The 1.0 sync write goes to FE with instruction 83. Its params are address 1E and the
    // per-device length 02, then each id followed by its value; the length 0A is those 8 bytes
    // plus 2.
    EXPECT_EQ(port.writes.at(0), hex("FF FF FE 0A 83 1E 02 01 10 00 02 20 00 21"));
    EXPECT_TRUE(port.rx.empty());

    struct Refusal {
        Bytes ids;
        bus::ByteList values;
        const char* text;
    };
    // Each refusal is decided from the arguments alone: nothing is written and the port is not
    // even asked for waiting input.
    const Refusal refusals[] = {
        {{}, list({hex("01")}), "Sync write needs at least one id"},
        {{1, 2, 3}, list({hex("01"), hex("02")}), "Sync write needs exactly one value per id: 3 ids, 2 values"},
        {{1, 2}, list({hex("01"), hex("02"), hex("03")}), "Sync write needs exactly one value per id: 2 ids, 3 values"},
        {{1, 2}, list({hex("01"), hex("02 03")}), "Sync write values must all have the same length"},
        {{1}, list({Bytes(256, 0)}), "Sync write value of 256 bytes exceeds the frame's limit of 255"},
    };
    for (const Refusal& r : refusals) {
        for (const auto* h : {&kV1, &kV2}) {
            // The 256-byte value is checked only on the 1.0 handler.
            if (h == &kV2 && r.values.size() == 1 && r.values[0].size() == 256) continue;
            ScriptedPort p;
            p.feed(hex("AA"));  // stale input must not even be drained
            EXPECT_EQ(h->sync_write(p, r.ids, 30, r.values).text(), r.text);
            EXPECT_TRUE(p.writes.empty());
            EXPECT_EQ(p.waiting_queries, 0);
        }
    }
    // 84 devices of 2 bytes fit protocol 1.0 (2 + 84 * 3 = 254 > 253 does not).
    ScriptedPort big;
    bus::ByteList values;
    Bytes ids;
    for (int i = 0; i < 84; ++i) ids.push_back(static_cast<std::uint8_t>(i)), values.push_back(hex("00 00"));
    EXPECT_FALSE(kV1.sync_write(big, ids, 30, values).ok());
    EXPECT_TRUE(big.writes.empty());
    // With 83 ids the params are 2 + 83 * 3 = 251 bytes, within 253, and the frame is sent.
    ids.pop_back();
    bus::ByteList fewer;
    for (std::size_t i = 0; i < ids.size(); ++i) fewer.push_back(hex("00 00"));
    EXPECT_TRUE(kV1.sync_write(big, ids, 30, fewer).ok());
}

TEST(Handler, FactoryResetOptionsAndRefusal) {
    struct Case {
        bool id_only, id_baud;
        std::uint8_t option;
    };
    // The option byte at index 8, the first parameter, is FF with no flag, 01 with id_only and 02
    // with id_baud; when both are set it is 02.
    for (const Case c : {Case{false, false, 0xFF}, Case{true, false, 0x01}, Case{false, true, 0x02},
                         Case{true, true, 0x02}}) {
        ScriptedPort port;
        port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v2_status(1, {})); };
        ASSERT_TRUE(kV2.factory_reset(port, 1, c.id_only, c.id_baud).ok());
        EXPECT_EQ(port.writes.at(0)[8], c.option);
    }
    feetech_protocol::FeetechProtocolHandler ft;
    // The 1.0 and Feetech handlers refuse either flag before touching the line.
    for (const auto& flags : {std::pair{true, false}, std::pair{false, true}}) {
        ScriptedPort port;
        EXPECT_EQ(kV1.factory_reset(port, 1, flags.first, flags.second).text(), "Operation not supported");
        EXPECT_EQ(ft.factory_reset(port, 1, flags.first, flags.second).text(), "Operation not supported");
        EXPECT_TRUE(port.writes.empty());
        EXPECT_EQ(port.waiting_queries, 0);
    }
    ScriptedPort port;
    port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v1_status(4, {})); };
    ASSERT_TRUE(ft.factory_reset(port, 4, false, false).ok());
    // Without flags Feetech sends a plain 1.0-style reset, instruction 06: 04 + 02 + 06 = 0x0C,
    // inverted, gives F3.
    EXPECT_EQ(port.writes.at(0), hex("FF FF 04 02 06 F3"));
    // The protocol level itself ignores the flags; refusing is the handler's.
    ASSERT_TRUE(feetech_protocol::Protocol::factory_reset(port, 4, true, true).ok());
}

TEST(Handler, FailedExchangesLeaveTheLineToSettle) {
    // What each step may wait for, and what each failure tells the port may
    // still come, are the longest status frames the request can get back
    // (6 + params under V1; 11 + params + one stuffing byte per three of
    // error and params under V2), whatever a header announces.
    using Sizes = std::vector<std::size_t>;
    const Bytes ids{1, 2, 3};
    bus::ByteList list_out;
    Bytes out;
    bool answered;
    struct Case {
        const char* name;
        std::function<bus::OperationError(ScriptedPort&)> call;
        std::function<void(ScriptedPort&)> device;
        const char* text;
        Sizes replies;
        Sizes late;
    };
    // Worked sizes: a 2.0 read of 4 bytes allows 11 + 4 + (1 + 4) / 3 = 16, a read of 1 allows 11
    // + 1 + 0 = 12, and a 1.0 read of 2 allows 6 + 2 = 8. The announced length 0xFFFF still gives
    // only 12. A sync read that fails at its second device reports 24, 12 for each device from the
    // failing one on. The sync write waits for nothing, so its step is 0.
    const Case cases[] = {
        {"v2 read, silent", [&](ScriptedPort& p) { return kV2.read(p, 1, 132, 4, out); }, nullptr,
         "Operation timed out", {16}, {16}},
        {"v2 read, length 0xFFFF announced", [&](ScriptedPort& p) { return kV2.read(p, 1, 132, 1, out); },
         [](ScriptedPort& p) { p.feed(hex("FF FF FD 00 01 FF FF 55 00")); }, "Operation timed out", {12}, {12}},
        {"v1 read, bad checksum", [&](ScriptedPort& p) { return kV1.read(p, 1, 0, 2, out); },
         [](ScriptedPort& p) { Bytes f = v1_status(1, hex("01 02")); f.back() ^= 1; p.feed(f); }, "Checksum error",
         {8}, {8}},
        {"v2 read, another id", [&](ScriptedPort& p) { return kV2.read(p, 1, 0, 1, out); },
         [](ScriptedPort& p) { p.feed(v2_status(2, hex("01"))); }, "Incorrect id (2 instead of 1)", {12}, {12}},
        {"v2 sync read, second device silent", [&](ScriptedPort& p) { return kV2.sync_read(p, ids, 0, 1, list_out); },
         [](ScriptedPort& p) { p.feed(v2_status(1, hex("01"))); p.feed(v2_status(3, hex("03"))); },
         "Incorrect id (3 instead of 2)", {12, 12}, {24}},
        {"v1 write, silent", [&](ScriptedPort& p) { return kV1.write(p, 1, 0, hex("01")); }, nullptr,
         "Operation timed out", {6}, {6}},
        {"v2 ping, silent (no error)", [&](ScriptedPort& p) { return kV2.ping(p, 1, answered); }, nullptr, "success",
         {15}, {15}},
        {"v1 ping, line hung up", [&](ScriptedPort& p) { return kV1.ping(p, 1, answered); },
         [](ScriptedPort& p) { p.eof_when_empty = true; }, "failed to fill whole buffer", {6}, {6}},
        {"v2 factory reset, silent", [&](ScriptedPort& p) { return kV2.factory_reset(p, 1, false, false); }, nullptr,
         "Operation timed out", {11}, {11}},
        {"v2 sync read, all answer", [&](ScriptedPort& p) { return kV2.sync_read(p, ids, 0, 1, list_out); },
         [](ScriptedPort& p) { for (std::uint8_t i : {1, 2, 3}) p.feed(v2_status(i, hex("01"))); }, "success",
         {12, 12, 12}, {}},
        {"v1 sync write", [&](ScriptedPort& p) { return kV1.sync_write(p, Bytes{1}, 0, list({hex("01")})); },
         nullptr, "success", {0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort port;
        // Adapts the case's one-argument device to the port's callback, which also gets the
        // written request.
        if (c.device) port.device = [&c](const Bytes&, ScriptedPort& p) { c.device(p); };
        EXPECT_EQ(c.call(port).text(), c.text);
        EXPECT_EQ(port.replies, c.replies);
        EXPECT_EQ(port.late, c.late);
    }

    // Each device of a sync read has its own step after the request's.
    ScriptedPort port;
    port.device = [](const Bytes&, ScriptedPort& p) { for (std::uint8_t i : {1, 2, 3}) p.feed(v1_status(i, {})); };
    ASSERT_TRUE(kV1.sync_read(port, ids, 0, 0, list_out).ok());
    // The request's step carries the frame size for its wire time, and each device's reply has a
    // step of 0.
    EXPECT_EQ(port.steps, (Sizes{port.writes.at(0).size(), 0, 0}));
}

TEST(Handler, ReplyOfTheWrongWidthLeavesTheLineToSettle) {
    ScriptedPort port;
    port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v2_status(1, hex("01 02 03"))); };
    // An I32 register expects 4 bytes, but the reply carries 3, so both the single and the sync
    // read fail with a parsing error and each leaves one late notice of 0.
    const servo::Register r{"x", 132, servo::RawType::I32, servo::Access::R};
    std::int64_t v = 0;
    EXPECT_EQ(servo::read_raw(kV2, port, r, 1, v).text(), "Parsing error");
    EXPECT_EQ(port.late, std::vector<std::size_t>{0});
    std::vector<std::int64_t> values;
    EXPECT_EQ(servo::sync_read_raw(kV2, port, r, Bytes{1}, values).text(), "Parsing error");
    EXPECT_EQ(port.late, (std::vector<std::size_t>{0, 0}));
}

TEST(Handler, BroadcastWriteRebootAndResetWaitForNoStatus) {
    // Devices never answer the broadcast id: sent, and done.
    feetech_protocol::FeetechProtocolHandler ft;
    constexpr std::uint8_t kAll = dynamixel_protocol::kBroadcastId;
    auto check = [&](auto& h, const char* name) {
        SCOPED_TRACE(name);
        ScriptedPort port;  // silent: any wait would time out
        bool answered = false;
        EXPECT_TRUE(h.write(port, kAll, 7, hex("05")).ok());
        EXPECT_TRUE(h.reboot(port, kAll, answered).ok());
        // A reboot sent to broadcast counts as answered even though no status is read.
        EXPECT_TRUE(answered);
        EXPECT_TRUE(h.factory_reset(port, kAll, false, false).ok());
        EXPECT_EQ(port.writes.size(), 3u);
        // The id sits at index 2 in a 1.0 frame and at index 4 in a 2.0 frame; a third byte of FD
        // tells them apart.
        EXPECT_EQ(port.writes.at(0)[2 + (port.writes[0][2] == 0xFD ? 2 : 0)], kAll);
        EXPECT_TRUE(port.late.empty());
        // Ping still waits for the status it asks for.
        EXPECT_TRUE(h.ping(port, kAll, answered).ok());
        EXPECT_FALSE(answered);
        // The silent ping times out, reports no answer and leaves one late notice.
        EXPECT_EQ(port.late.size(), 1u);
    };
    check(kV1, "v1");
    check(kV2, "v2");
    check(ft, "feetech");
}

TEST(Handler, PostDelayAfterReadsAlwaysAfterWritesOnSuccess) {
    // With a post-delay, a failed read still sleeps once, a failed write does not, and a
    // successful write does.
    DynamixelProtocolHandler h{io::Duration{0, 1000}, ProtocolVersion::V1};
    ScriptedPort port;
    Bytes out;
    EXPECT_FALSE(h.read(port, 1, 0, 1, out).ok());
    EXPECT_EQ(port.sleeps.size(), 1u);
    EXPECT_FALSE(h.write(port, 1, 0, hex("01")).ok());
    EXPECT_EQ(port.sleeps.size(), 1u);
    port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v1_status(1, {})); };
    EXPECT_TRUE(h.write(port, 1, 0, hex("01")).ok());
    EXPECT_EQ(port.sleeps.size(), 2u);
}

TEST(Handler, WriteLimits) {
    ScriptedPort port;
    EXPECT_FALSE(kV1.write(port, 1, 0, Bytes(253, 0)).ok());  // 1 address byte + 253 > 253
    EXPECT_TRUE(port.writes.empty());
    port.device = [](const Bytes&, ScriptedPort& p) { p.feed(v1_status(1, {})); };
    EXPECT_TRUE(kV1.write(port, 1, 0, Bytes(252, 0)).ok());
    ScriptedPort p2;
    EXPECT_FALSE(kV2.write(p2, 1, 0, Bytes(65531, 0)).ok());
    EXPECT_TRUE(p2.writes.empty());
}

// The status error byte through every operation that reads a status. The
// text is the call's error; null means the call succeeds (an alarm at most).
struct ErrorByte {
    std::uint8_t error;
    const char* text;
};

using StatusFn = Bytes (*)(std::uint8_t, const Bytes&, std::uint8_t);

// Sends one error byte through read, write, factory reset, sync read, ping and reboot on one port,
// changing the device's answer before each group. Factory reset reuses the empty status set up for
// write. Ping must treat any valid status as an answer, while reboot reports answered only when
// the byte is not a refusal.
template <class Handler>
void check_error_byte(const Handler& h, StatusFn status, const ErrorByte& c) {
    SCOPED_TRACE(testing::Message() << "error byte 0x" << std::hex << int{c.error});
    ScriptedPort port;
    auto answer = [&port](Bytes reply) { port.device = [reply](const Bytes&, ScriptedPort& p) { p.feed(reply); }; };
    auto expect = [&c, &port](const bus::OperationError& e, const char* op) {
        if (c.text)
            EXPECT_EQ(e.text(), c.text) << op;
        else
            EXPECT_TRUE(e.ok()) << op << ": " << e.text();
        // The status was read whole: nothing is left to drain, no pause taken.
        EXPECT_TRUE(port.rx.empty()) << op;
        EXPECT_TRUE(port.sleeps.empty()) << op;
    };

    Bytes out;
    answer(status(1, hex("2A"), c.error));
    expect(h.read(port, 1, 65, 1, out), "read");
    if (!c.text) {
        EXPECT_EQ(out, hex("2A"));
    }
    answer(status(1, {}, c.error));
    expect(h.write(port, 1, 65, hex("01")), "write");
    expect(h.factory_reset(port, 1, false, false), "factory reset");
    // The second device refuses: the whole call fails, no partial list.
    Bytes both = status(1, hex("0A"), 0);
    const Bytes second = status(2, hex("0B"), c.error);
    both.insert(both.end(), second.begin(), second.end());
    answer(both);
    bus::ByteList list;
    expect(h.sync_read(port, Bytes{1, 2}, 65, 1, list), "sync read");
    EXPECT_EQ(list.size(), c.text ? 0u : 2u);

    answer(status(1, {}, c.error));
    bool answered = false;
    EXPECT_TRUE(h.ping(port, 1, answered).ok());
    EXPECT_TRUE(answered) << "any valid status answers a ping";
    answered = !c.text;
    EXPECT_TRUE(h.reboot(port, 1, answered).ok());
    EXPECT_EQ(answered, !c.text) << "a refused reboot did not happen";
}

// The 2.0 error byte: bit 7 is an alert that does not fail on its own. The low seven bits are an
// error number, with named texts for 1 to 7 and a numeric text otherwise, so 0xFD gives 0x7D = 125
// and 0x84 gives 4, a data range error.
TEST(Handler, ProtocolTwoErrorNumberFailsAlertDoesNot) {
    const ErrorByte cases[] = {
        {0x00, nullptr},
        {0x80, nullptr},  // alert alone: the device stays usable
        {0x01, "Device error: result fail"},
        {0x02, "Device error: instruction error"},
        {0x03, "Device error: CRC error"},
        {0x04, "Device error: data range error"},
        {0x05, "Device error: data length error"},
        {0x06, "Device error: data limit error"},
        {0x07, "Device error: access error"},
        {0x08, "Device error: code 8"},
        {0x7F, "Device error: code 127"},
        {0x84, "Device error: data range error"},  // alert and a number
        {0xFD, "Device error: code 125"},          // stuffing's marker byte, as an error byte
    };
    for (const ErrorByte& c : cases) check_error_byte(kV2, v2_status, c);
}

// The 1.0 error byte is a set of bits. Only 0x40, 0x10 and 0x08 fail, and they are checked in that
// order; the others are alarms. 0x58 holds all three and reports an instruction error, and 0x2C =
// 0x20 | 0x08 | 0x04 reports a range error.
TEST(Handler, ProtocolOneRefusalBitsFailAlarmsDoNot) {
    const ErrorByte cases[] = {
        {0x00, nullptr},
        {0x01, nullptr},  // input voltage
        {0x02, nullptr},  // angle limit
        {0x04, nullptr},  // overheating
        {0x20, nullptr},  // overload
        {0x27, nullptr},  // every alarm at once
        {0x80, nullptr},  // undefined
        {0x40, "Device error: instruction error"},
        {0x10, "Device error: checksum error"},
        {0x08, "Device error: range error"},
        {0x58, "Device error: instruction error"},  // first of instruction, checksum, range
        {0x18, "Device error: checksum error"},
        {0x2C, "Device error: range error"},  // range among alarms
    };
    for (const ErrorByte& c : cases) check_error_byte(kV1, v1_status, c);
}

// Feetech treats every error bit as an alarm, even with all of them set (0xFF).
TEST(Handler, FeetechErrorBitsAreAlarms) {
    const feetech_protocol::FeetechProtocolHandler ft;
    for (const std::uint8_t error : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF})
        check_error_byte(ft, v1_status, ErrorByte{error, nullptr});
}

}  // namespace
