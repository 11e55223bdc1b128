/*
 * Checks the frame layer byte by byte. It covers the CRC-16 and the 8-bit checksum, the encoding
 * of instruction packets for protocol 1.0, 2.0 and Feetech, and the length limits and byte
 * stuffing of 2.0. It also covers how each protocol's reader parses status frames. Encoding cases
 * are table-driven against known wire frames. Status cases feed a ScriptedPort and check the
 * parameters, the error text and how many bytes were taken from the line. Error kinds are checked
 * last for their display and debug texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "bus/checksum.hpp"
#include "dynamixel_protocol/v1.hpp"
#include "dynamixel_protocol/v2.hpp"
#include "feetech_protocol/feetech.hpp"
#include "scripted_port.hpp"

namespace {

using namespace jointbus;
using dynamixel_protocol::Instruction;
using testkit::Bytes;
using testkit::hex;
using testkit::ScriptedPort;

TEST(Checksum, CrcCheckValueAndByteSum) {
    const std::string s = "123456789";
    // "123456789" is the usual check input; the one expected value pins the polynomial, initial
    // value and bit order of crc16 together.
    EXPECT_EQ(bus::crc16({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}), 0xFEE8);
    // Only the low 8 bits of the sum count: 0x1FF -> NOT 0xFF = 0.
    const Bytes b{0xFF, 0xFF, 0x01};
    EXPECT_EQ(bus::checksum8(b), 0x00);
}

// One encoding case. When v2 is false the case also runs through the Feetech encoder, which must
// give the same bytes; params and frame are hex strings read by hex.
struct EncodeCase {
    const char* name;
    bool v2;
    Instruction ins;
    std::uint8_t id;
    const char* params;
    const char* frame;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, MatchesWire) {
    const EncodeCase& c = GetParam();
    const Bytes params = hex(c.params);
    Bytes out;
    if (c.v2) {
        ASSERT_TRUE((dynamixel_protocol::v2::InstructionPacketV2{params, c.ins, c.id}.to_bytes(out).ok()));
    } else {
        ASSERT_TRUE((dynamixel_protocol::v1::InstructionPacketV1{params, c.ins, c.id}.to_bytes(out).ok()));
        Bytes ft;
        ASSERT_TRUE((feetech_protocol::feetech::InstructionPacketFeetech{params, c.ins, c.id}.to_bytes(ft).ok()));
        EXPECT_EQ(ft, out) << "Feetech frames equal protocol 1.0 frames";
    }
    EXPECT_EQ(out, hex(c.frame));
    // Frame buffers are reused: what a longer earlier frame left is no part of this one.
    Bytes reused(300, 0xFD);
    if (c.v2)
        ASSERT_TRUE((dynamixel_protocol::v2::InstructionPacketV2{params, c.ins, c.id}.to_bytes(reused).ok()));
    else
        ASSERT_TRUE((dynamixel_protocol::v1::InstructionPacketV1{params, c.ins, c.id}.to_bytes(reused).ok()));
    // to_bytes has to resize the buffer to the frame, not just overwrite its start, or the 0xFD
    // filler would trail the frame.
    EXPECT_EQ(reused, out);
}

// Worked 1.0 ping: after the FF FF header come id 01, length 02 and instruction 01. The length
// counts instruction, params and checksum (1 + 0 + 1). The sum 01 + 02 + 01 = 4, inverted in 8
// bits, gives the final FB. In the sync write the length 0A is the 8 params plus 2.
INSTANTIATE_TEST_SUITE_P(
    Frames, Encode,
    ::testing::Values(
        EncodeCase{"v1_ping", false, Instruction::Ping, 1, "", "FF FF 01 02 01 FB"},
        EncodeCase{"v1_read", false, Instruction::Read, 1, "24 02", "FF FF 01 04 02 24 02 D2"},
        EncodeCase{"v1_sync_write", false, Instruction::SyncWrite, 0xFE, "1E 02 01 10 00 02 20 00",
                   "FF FF FE 0A 83 1E 02 01 10 00 02 20 00 21"},
        EncodeCase{"v2_ping", true, Instruction::Ping, 1, "", "FF FF FD 00 01 03 00 01 19 4E"},
        EncodeCase{"v2_read", true, Instruction::Read, 1, "84 00 04 00", "FF FF FD 00 01 07 00 02 84 00 04 00 1D 15"},
        EncodeCase{"v2_factory_reset", true, Instruction::FactoryReset, 1, "FF", "FF FF FD 00 01 04 00 06 FF A6 64"},
        EncodeCase{"v2_write_goal_current", true, Instruction::Write, 3, "66 00 FE FF",
                   "FF FF FD 00 03 07 00 03 66 00 FE FF 4A 03"},
        EncodeCase{"v2_write_led", true, Instruction::Write, 1, "41 00 01", "FF FF FD 00 01 06 00 03 41 00 01 CC E6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 1.0 length byte holds params + 2, so 253 params give 0xFF and a 259-byte frame (header 2,
// id, length, instruction, 253, checksum); 254 would need 256 and must fail instead of wrapping to
// 0.
TEST(Encode, LimitsAreExactAndNeverWrap) {
    Bytes out;
    EXPECT_TRUE(frame1::encode(1, 3, Bytes(253, 0), out).ok());
    EXPECT_EQ(out.size(), 259u);
    EXPECT_EQ(out[3], 0xFF);
    EXPECT_FALSE(frame1::encode(1, 3, Bytes(254, 0), out).ok());

    using dynamixel_protocol::v2::InstructionPacketV2;
    // The 16-bit 2.0 length is params + 3 (instruction and CRC), stored little-endian in bytes 5
    // and 6: 65532 + 3 = 65535 is the largest that fits.
    const Bytes max(65532, 0);
    ASSERT_TRUE((InstructionPacketV2{max, Instruction::Write, 1}.to_bytes(out)).ok());
    EXPECT_EQ(out[5], 0xFF);
    EXPECT_EQ(out[6], 0xFF);
    EXPECT_FALSE((InstructionPacketV2{Bytes(65533, 0), Instruction::Write, 1}.to_bytes(out)).ok());
    // Stuffing counts against the limit: 65532 bytes holding FF FF FD grow by one.
    Bytes stuffed = max;
    stuffed[0] = 0xFF, stuffed[1] = 0xFF, stuffed[2] = 0xFD;
    const auto e = InstructionPacketV2{stuffed, Instruction::Write, 1}.to_bytes(out);
    ASSERT_FALSE(e.ok());
    // The error names 65533, the size after stuffing, not the 65532 the caller passed.
    EXPECT_NE(e.text().find("65533"), std::string::npos);
}

TEST(Stuffing, OutgoingParamsAreStuffedAndCovered) {
    Bytes out(300, 0xAA);  // a reused buffer, longer than the frame
    const Bytes params = hex("10 00 FF FF FD 01");
    ASSERT_TRUE((dynamixel_protocol::v2::InstructionPacketV2{params, Instruction::Write, 1}.to_bytes(out)).ok());
    // Bytes 0 to 7 are header, reserved byte, id, the two length bytes and the instruction, and
    // the last two are the CRC, so what lies between is the stuffed parameter block.
    const Bytes body(out.begin() + 8, out.end() - 2);
    EXPECT_EQ(body, hex("10 00 FF FF FD FD 01"));
    // The length counts the stuffed parameters: 7 bytes plus instruction and two CRC bytes make
    // 10.
    EXPECT_EQ(out[5] | (out[6] << 8), 3 + 7);
    const std::uint16_t crc = bus::crc16(std::span(out).first(out.size() - 2));
    // The CRC covers the stuffed frame, not the raw parameters, and is stored low byte first.
    EXPECT_EQ(out[out.size() - 2] | (out[out.size() - 1] << 8), crc);
    // A frame without the pattern is untouched.
    Bytes plain;
    ASSERT_TRUE((dynamixel_protocol::v2::InstructionPacketV2{hex("FF FF FE"), Instruction::Write, 1}.to_bytes(plain)).ok());
    // FF FF FE does not match the pattern, so nothing is added: 10 fixed bytes plus 3 params make
    // 13.
    EXPECT_EQ(plain.size(), 13u);
}

TEST(Stuffing, UnstuffInverseOfStuff) {
    // These inputs mix repeated FD bytes with back-to-back patterns, where an inserted FD could be
    // mistaken for part of a new pattern. unstuff works in place and returns the new length.
    for (const char* text : {"FF FF FD", "FF FF FD FD", "FF FF FF FD 00", "FF FF FD FF FF FD", "00 FF FF FD FD FD"}) {
        const Bytes raw = hex(text);
        Bytes stuffed;
        dynamixel_protocol::v2::append_stuffed(raw, stuffed);
        const std::size_t n = dynamixel_protocol::v2::unstuff(stuffed);
        EXPECT_EQ(Bytes(stuffed.begin(), stuffed.begin() + n), raw) << text;
    }
}

// Builds a 2.0 status frame around err_and_params with a correct CRC. By default the length field
// counts the bytes after it plus the CRC (size - 7 + 2). len_override lets a test announce a wrong
// length while the CRC still matches.
Bytes v2_status(std::uint8_t id, std::uint8_t ins, const Bytes& err_and_params, int len_override = -1) {
    Bytes f = {0xFF, 0xFF, 0xFD, 0x00, id, 0, 0, ins};
    f.insert(f.end(), err_and_params.begin(), err_and_params.end());
    const std::size_t len = len_override >= 0 ? static_cast<std::size_t>(len_override) : f.size() - 7 + 2;
    f[5] = len & 0xFF;
    f[6] = len >> 8;
    const std::uint16_t crc = bus::crc16(f);
    f.push_back(crc & 0xFF);
    f.push_back(crc >> 8);
    return f;
}

// consumed is also checked on failures, so it shows how far each reader gets before it gives up.
struct ReadCase {
    const char* name;
    bool v2;
    Bytes wire;
    std::uint8_t expected_id;
    const char* error;    // nullptr: accepted
    const char* params;   // when accepted
    std::size_t consumed; // bytes taken from the line
};

class ReadStatus : public ::testing::TestWithParam<ReadCase> {};

// Each case runs with a fresh buffer and with one that a longer frame left
// behind (the readers reuse their buffer without shrinking it), and with the
// port offering all, none or only part of what is waiting in place (a frame
// is checked in the port's buffer when it is whole there, else copied).
TEST_P(ReadStatus, ChecksInOrder) {
    const ReadCase& c = GetParam();
    for (const Bytes& left_behind : {Bytes{}, Bytes(300, 0xAB)})
    for (const std::size_t in_place : {SIZE_MAX, std::size_t{0}, std::size_t{5}}) {
        SCOPED_TRACE(testing::Message() << left_behind.size() << " left behind, " << in_place << " in place");
        ScriptedPort port;
        port.feed(c.wire);
        port.in_place = in_place;
        Bytes frame = left_behind;
        bus::StatusView st;
        testing::internal::CaptureStdout();
        const bus::OperationError e = c.v2
                                          ? dynamixel_protocol::v2::read_status_packet(port, c.expected_id, frame, st)
                                          : dynamixel_protocol::v1::read_status_packet(port, c.expected_id, frame, st);
        testing::internal::GetCapturedStdout();
        if (c.error) {
            ASSERT_FALSE(e.ok());
            EXPECT_EQ(e.text(), c.error);
        } else {
            ASSERT_TRUE(e.ok()) << e.text();
            EXPECT_EQ(Bytes(st.params().begin(), st.params().end()), hex(c.params));
            EXPECT_EQ(st.id(), c.expected_id);
            // When everything waiting is offered in place, the reader takes the frame by skipping
            // it, so the skip count equals the bytes consumed.
            if (in_place == SIZE_MAX) {
                EXPECT_EQ(port.skipped, static_cast<int>(c.consumed));
            }
        }
        EXPECT_EQ(c.wire.size() - port.rx.size(), c.consumed);
    }
}

// A valid 2.0 status from id 1: instruction 0x55, error byte 00, then params 06 04 26.
const Bytes kV2Ok = hex("FF FF FD 00 01 07 00 55 00 06 04 26 65 5D");

// The cases fix the order of checks. Under 1.0 the checksum is checked before the id. Under 2.0 a
// bad CRC wins over a wrong id, and the id is reported before a bad instruction. A bad header or
// length stops after the bytes that decided it, for example 4 bytes for v1_bad_header and 9 for
// v2_len2.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadStatus,
    ::testing::Values(
        ReadCase{"v1_ok", false, hex("FF FF 01 02 00 FC"), 1, nullptr, "", 6},
        ReadCase{"v1_other_id", false, hex("FF FF 01 02 00 FC"), 2, "Parsing error", "", 6},
        ReadCase{"v1_bad_checksum", false, hex("FF FF 01 02 00 FB"), 1, "Checksum error", "", 6},
        ReadCase{"v1_checksum_before_id", false, hex("FF FF 01 02 00 FB"), 2, "Checksum error", "", 6},
        ReadCase{"v1_bad_header", false, hex("FF FE 01 02 00 FC"), 1, "Parsing error", "", 4},
        ReadCase{"v1_len0", false, hex("FF FF 01 00 AA"), 1, "Parsing error", "", 4},
        ReadCase{"v1_len1", false, hex("FF FF 01 01 AA"), 1, "Parsing error", "", 5},
        ReadCase{"v1_error_byte_ignored", false, hex("FF FF 01 03 20 07 D4"), 1, nullptr, "07", 7},
        ReadCase{"v1_half_frame", false, hex("FF FF 01 04 00"), 1, "Operation timed out", "", 5},
        ReadCase{"v2_ok", true, kV2Ok, 1, nullptr, "06 04 26", 14},
        ReadCase{"v2_other_id", true, kV2Ok, 2, "Incorrect id (1 instead of 2)", "", 14},
        ReadCase{"v2_bad_crc", true, [] { Bytes b = kV2Ok; b.back() ^= 1; return b; }(), 2, "Checksum error", "", 14},
        ReadCase{"v2_bad_instruction", true, v2_status(1, 0x54, hex("00 01")), 1, "Parsing error", "", 12},
        ReadCase{"v2_bad_instruction_other_id", true, v2_status(3, 0x54, hex("00 01")), 1,
                 "Incorrect id (3 instead of 1)", "", 12},
        ReadCase{"v2_len3", true, v2_status(1, 0x55, hex(""), 3), 1, "Parsing error", "", 10},
        ReadCase{"v2_len2", true, hex("FF FF FD 00 01 02 00 55 00"), 1, "Parsing error", "", 9},
        ReadCase{"v2_no_params", true, v2_status(1, 0x55, hex("00")), 1, nullptr, "", 11},
        ReadCase{"v2_error_byte_ignored", true, v2_status(1, 0x55, hex("80 05")), 1, nullptr, "05", 12},
        ReadCase{"v2_unstuffed", true, v2_status(1, 0x55, hex("00 FF FF FD FD 07")), 1, nullptr, "FF FF FD 07", 16},
        ReadCase{"v2_bad_header", true, hex("FF FF FD 01 01 07 00 55"), 1, "Parsing error", "", 7},
        ReadCase{"v2_silent", true, hex(""), 1, "Operation timed out", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The Feetech reader prints the checksum it read and the one it computed, then only the frame's
// own bytes, not the rest of the 300-byte reused buffer.
TEST(ReadStatus, ChecksumMismatchLine) {
    ScriptedPort port;
    port.feed(hex("FF FF 01 02 00 FB"));
    Bytes frame(300, 0xAB);  // only the frame itself is printed
    bus::StatusView st;
    testing::internal::CaptureStdout();
    const auto e = feetech_protocol::feetech::read_status_packet(port, 1, frame, st);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "read crc: 251, computed crc: 252 data: [255, 255, 1, 2, 0, 251]\n");
    EXPECT_EQ(e.text(), "Checksum error");
}

TEST(ErrorKinds, Texts) {
    using K = dynamixel_protocol::CommunicationErrorKind;
    // incorrect_id takes the id received first and the id expected second, matching the read cases
    // above.
    EXPECT_EQ(bus::display_text(K::incorrect_id(5, 3)), "Incorrect id (5 instead of 3)");
    EXPECT_EQ(bus::display_text(K::incorrect_id(0, 254)), "Incorrect id (0 instead of 254)");
    EXPECT_EQ(bus::debug_text(K::incorrect_id(5, 3)), "IncorrectId(5, 3)");
    EXPECT_EQ(bus::display_text(feetech_protocol::CommunicationErrorKind{bus::CommKind::Unsupported}),
              "Operation not supported");
    EXPECT_EQ(bus::display_text(K{bus::CommKind::TimeoutError}), "Timeout error");
    // A timeout from the port reads differently from the protocol's own TimeoutError kind.
    EXPECT_EQ(bus::OperationError::port(io::IoError::of(io::IoError::Code::TimedOut)).text(), "Operation timed out");
}

}  // namespace
