/*
 * Checks the servo codecs against worked values with exact equality, so a change in the order of
 * floating-point steps shows up as a last-bit mismatch. Position, AX position, speed and offset
 * conversions are read from raw register values and written back from radians, and writes are
 * tried at their saturation edges and at infinity. The SCS0009 codecs run from one table of cases.
 * The list codecs pack values into byte lists of every width in both byte orders and unpack them
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "servo/codecs.hpp"

namespace {

using namespace jointbus::servo;
// Used to check that infinite inputs land on the ends of the raw range, as large finite ones do.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Position32, ReadsAndWrites) {
    // Reads centre on 2048 at pi/2048 per step: 2048 is 0, 0 is -pi and 4096 is pi. Raw values are
    // not clamped, so -4096 gives -3pi.
    const std::pair<std::int64_t, double> reads[] = {
        {0, -3.141592653589793},  {1, -3.1400586728019073},  {2048, 0.0},
        {4095, 3.1400586728019073}, {4096, 3.141592653589793}, {-1, -3.143126634377679},
        {-4096, -9.42477796076938}, {2, -3.138524692014022},
    };
    for (auto [raw, rad] : reads) EXPECT_EQ(position_to_radians(raw), rad) << raw;

    // Writes invert the reading and truncate toward zero. 1.0 is 651.9 steps, and 2048 + 651.9 =
    // 2699.9 gives 2699. -3.2 gives 2048 - 2086.02 = -38.02, hence -38, and -3.1431 gives -0.98,
    // hence 0. Beyond the 32-bit range, as with 1e10 or infinity, the result is held at the I32
    // limits.
    const std::pair<double, std::int64_t> writes[] = {
        {0.0, 2048},       {3.141592653589793, 4096}, {-3.141592653589793, 0}, {1.5707963267948966, 3072},
        {-1.5707963267948966, 1024}, {1.0, 2699}, {-1.0, 1396}, {10.0, 8566}, {-10.0, -4470}, {-3.2, -38},
        {-3.1431, 0},       {1e10, 2147483647},        {kInf, 2147483647},     {-1e10, -2147483648LL},
        {-kInf, -2147483648LL}, {-3.138524692014022, 1},
    };
    for (auto [rad, raw] : writes) EXPECT_EQ(radians_to_position(rad, RawType::I32), raw) << rad;
}

// The reading is the same as for 32 bits; only writes saturate at the 16-bit limits, so 50.0 and
// infinity give 32767 and -100.0 gives -32768.
TEST(Position16, ReadsAndWritesSaturateAtSixteenBits) {
    EXPECT_EQ(position_to_radians(32767), 47.12235582305901);
    EXPECT_EQ(position_to_radians(-32768), -53.40707511102649);
    EXPECT_EQ(position_to_radians(84), -3.012738267407399);
    // -4.0 gives 2048 - 2607.6 = -559.6, truncated toward zero to -559; -0.001 gives 2047.35,
    // hence 2047.
    const std::pair<double, std::int64_t> writes[] = {
        {3.2, 4134}, {-3.2, -38}, {3.14, 4094}, {2 * 3.141592653589793, 6144}, {-4.0, -559},
        {47.12, 32765}, {50.0, 32767}, {kInf, 32767}, {-53.4, -32763}, {-100.0, -32768}, {-kInf, -32768},
        {-0.001, 2047}, {-3.124718864923051, 10},
        // The reading of 32767 saturates, the double below it does not;
        // just below -pi truncates toward zero.
        {47.12235582305901, 32767}, {47.122355823059, 32766}, {-53.40707511102649, -32768},
        {-3.141592653589793 - 1e-12, 0}, {-3.141592653589793 - 1.5 * 6.283185307179586 / 4096, -1},
    };
    for (auto [rad, raw] : writes) EXPECT_EQ(radians_to_position(rad, RawType::I16), raw) << rad;
}

TEST(AxPosition, ThreeHundredDegreesOverTenTwentyFourSteps) {
    // 300 degrees (5.235987755982989 rad) over 1024 steps centred on 512, so a step is about
    // 0.0051133 rad, 0 reads -150 degrees and 1024 reads +150 degrees. Reads are not clamped:
    // 65535 gives 332.48.
    const std::pair<std::int64_t, double> reads[] = {
        {0, -2.6179938779914944},    {1, -2.6128806086985423},   {511, -0.005113269292952083},
        {512, 0.0},                  {513, 0.005113269292952083}, {1023, 2.6128806086985423},
        {1024, 2.6179938779914944},  {65535, 332.48010923562686},
        {61, -2.3060844511214142},  // centring last: (61 - 512) * S / 1024 gives another last bit
    };
    for (auto [raw, rad] : reads) EXPECT_EQ(ax_position_to_radians(raw), rad) << raw;

    // This is the largest double under the reading of raw 1, so it must truncate to 0; the write
    // boundary falls exactly on each step.
    const double below = std::nextafter(-2.612880608698542, -kInf);
    // Writes truncate and clamp to 0..65535: pi is 614.4 steps above 512, giving 1126, while -3.0
    // and -infinity stay at 0.
    const std::pair<double, std::int64_t> writes[] = {
        {-2.612880608698542, 1}, {below, 0}, {-3.0, 0}, {-kInf, 0}, {0.0, 512}, {-0.0, 512},
        {2.6128806086985423, 1023}, {std::nextafter(2.6128806086985423, 0.0), 1022},
        {2.6179938779914944, 1024}, {std::nextafter(2.6179938779914944, 0.0), 1023},
        {3.141592653589793, 1126}, {332.48010923562686, 65535}, {1000.0, 65535}, {kInf, 65535},
        {-2.3674436826368397, 49},  // a true division: the rounded reciprocal gives 48
    };
    for (auto [rad, raw] : writes) EXPECT_EQ(radians_to_ax_position(rad), raw) << rad;
    // A list is encoded element by element with the same rule as a single write.
    EXPECT_EQ(encode_ax_position_values(std::vector<double>{0.0, 3.141592653589793}),
              (std::vector<std::int64_t>{512, 1126}));

    // Truncation: a step read and written back comes back the same or one
    // lower, never higher; 139 of the 1024 steps come back lower.
    std::vector<std::int64_t> lower;
    for (std::int64_t raw = 0; raw < 1024; ++raw) {
        const std::int64_t back = radians_to_ax_position(ax_position_to_radians(raw));
        ASSERT_TRUE(back == raw || back == raw - 1) << raw;
        if (back != raw) lower.push_back(raw);
    }
    EXPECT_EQ(lower.size(), 139u);
    // The first five lowered steps are pinned, so a change that moves which readings fall just
    // below their step is caught even if the count stays the same.
    EXPECT_EQ(std::vector<std::int64_t>(lower.begin(), lower.begin() + 5), (std::vector<std::int64_t>{1, 2, 3, 4, 9}));
}

TEST(Speed, SignMagnitudeNeverFlipsDirection) {
    // Bit 15 is the sign and bits 0..14 the magnitude, at 2pi/4095 per step, so 2pi gives 4095 and
    // 1.0 gives 651.7, truncated to 651. -1.0 sets bit 15 on the same magnitude: 32768 + 651 =
    // 33419. Magnitudes past 0x7FFF, such as 50.3 at about 32782 steps, are held at 0x7FFF, and a
    // negative value keeps its sign bit.
    const std::pair<double, std::int64_t> writes[] = {
        {1.0, 651},    {-1.0, 33419}, {6.283185307179586, 4095}, {-6.283185307179586, 36863},
        {10.0, 0x1975}, {-10.0, 0x9975}, {0.001, 0}, {-0.001, 0x8000}, {-0.0, 0}, {50.27, 32762},
        {50.3, 0x7FFF}, {60.0, 0x7FFF}, {1e6, 0x7FFF}, {kInf, 0x7FFF}, {-60.0, 0xFFFF}, {-kInf, 0xFFFF},
    };
    // -0.001 writes 0x8000 but -0.0 writes 0: a magnitude truncated to zero keeps the sign of a
    // nonzero negative input, not of a negative zero.
    for (auto [v, raw] : writes) EXPECT_EQ(user_to_speed(v), raw) << v;

    const std::pair<std::int64_t, double> reads[] = {
        {0x0000, 0.0}, {0x0001, 0.0015343553863686413}, {0x028B, 0.9988653565259855},
        {0x7FFF, 50.27622294514127}, {0x8001, -0.0015343553863686413}, {0x828B, -0.9988653565259855},
        {0xFFFF, -50.27622294514127},
    };
    for (auto [raw, v] : reads) EXPECT_EQ(speed_to_user(raw), v) << raw;
    // Bit 15 alone is a negative zero, not the largest positive speed.
    EXPECT_EQ(speed_to_user(0x8000), 0.0);
    // signbit is checked because EXPECT_EQ treats 0.0 and -0.0 as equal.
    EXPECT_TRUE(std::signbit(speed_to_user(0x8000)));
}

TEST(Offset, ElevenBitsAndASign) {
    // The magnitude is in bits 0..10 at pi/2047 per step and the sign is bit 11. 0.1 is 65.2
    // steps, giving 0x41, and -1.0 gives 0x800 + 0x28B = 0xA8B. Magnitudes past 0x7FF are held
    // there. Unlike speed, a negative zero sets the sign bit, giving 0x800.
    const std::pair<double, std::int64_t> writes[] = {
        {0.1, 0x41}, {-0.1, 0x841}, {1.0, 0x28B}, {-1.0, 0xA8B}, {3.141592653589793, 0x7FF},
        {-3.141592653589793, 0xFFF}, {0.0, 0}, {-0.0, 0x800}, {3.2, 0x7FF}, {-3.2, 0xFFF}, {10.0, 0x7FF},
        {-100.0, 0xFFF}, {kInf, 0x7FF}, {-kInf, 0xFFF},
    };
    for (auto [v, raw] : writes) EXPECT_EQ(user_to_offset(v), raw) << v;
    // 0x0A00 is the sign bit with 0x200 = 512 steps: 512 * pi/2047 = 0.7858, negated.
    const std::pair<std::int64_t, double> reads[] = {
        {0x0001, 0.001534730167850412}, {0x0400, 1.5715636918788218}, {0x0801, -0.001534730167850412},
        {0x0A00, -0.7857818459394109}, {0x0FFF, -3.141592653589793}, {0x1000, 0.0}, {0xFFFF, 3.141592653589793},
        {0x0041, 0.09975746091027676},
    };
    for (auto [raw, v] : reads) EXPECT_EQ(offset_to_user(raw), v) << raw;
}

TEST(ListCodecs, EncodeAndDecode) {
    // 258 is 0x0102 and is stored low byte first as 02 01; -2 is kept as its 16-bit two's
    // complement, FE FF.
    const std::int64_t values[] = {258, -2};
    const auto u16 = encode_u16_values(values);
    ASSERT_EQ(u16.size(), 2u);
    EXPECT_EQ(u16[0][0], 0x02);
    EXPECT_EQ(u16[0][1], 0x01);
    EXPECT_EQ(u16[1][0], 0xFE);
    EXPECT_EQ(u16[1][1], 0xFF);
    EXPECT_TRUE(encode_u8_values({}).empty());
    const bool flags[] = {true, false, true};
    EXPECT_EQ(encode_bool_values(flags), (std::vector<std::int64_t>{1, 0, 1}));

    jointbus::bus::ByteList replies;
    replies.push_back(std::vector<std::uint8_t>{0x00, 0x80});
    replies.push_back(std::vector<std::uint8_t>{0xFF, 0xFF});
    std::vector<std::int64_t> out;
    // The same bytes decode by type: 00 80 is -32768 as I16 and 32768 as U16.
    ASSERT_TRUE(decode_values(replies, RawType::I16, out));
    EXPECT_EQ(out, (std::vector<std::int64_t>{-32768, -1}));
    ASSERT_TRUE(decode_u16_values(replies, out));
    EXPECT_EQ(out, (std::vector<std::int64_t>{32768, 65535}));
    // One short reply fails the whole decode and leaves out empty, without keeping the values
    // decoded before it.
    replies.push_back(std::vector<std::uint8_t>{0x01});
    EXPECT_FALSE(decode_u16_values(replies, out));
    EXPECT_TRUE(out.empty());
}

TEST(ListCodecs, RawBytesOfEveryWidthInBothOrders) {
    using enum ByteOrder;
    struct Case {
        RawType t;
        std::int64_t value;
        std::vector<std::uint8_t> bytes;
        ByteOrder order = Little;
    };
    const Case cases[] = {
        {RawType::U8, 255, {0xFF}},
        {RawType::U16, 0xBEEF, {0xEF, 0xBE}},
        {RawType::I16, -2, {0xFE, 0xFF}},
        {RawType::U32, 4294967295LL, {0xFF, 0xFF, 0xFF, 0xFF}},
        {RawType::I32, -2147483648LL, {0x00, 0x00, 0x00, 0x80}},
        {RawType::I32, 0x01020304, {0x04, 0x03, 0x02, 0x01}},
        {RawType::I32, 0x01020304, {0x01, 0x02, 0x03, 0x04}, Big},
        {RawType::U16, 1000, {0x03, 0xE8}, Big},
        {RawType::I16, -255, {0xFF, 0x01}, Big},
        {RawType::I16, 511, {0x01, 0xFF}, Big},
        {RawType::U8, 0xA5, {0xA5}, Big},
        {RawType::F32, f32_to_raw(-2.0f), {0x00, 0x00, 0x00, 0xC0}},
    };
    // One list reused from wide to narrow entries, as a controller's scratch is.
    jointbus::bus::ByteList list;
    for (const Case& c : cases) {
        const std::int64_t values[] = {c.value, c.value, c.value};
        encode_values(values, c.t, list, c.order);
        // Each entry must be exactly the type's width, so the bytes of an earlier wider entry must
        // not remain behind a U8 entry.
        ASSERT_EQ(list.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(std::vector<std::uint8_t>(list[i].begin(), list[i].end()), c.bytes) << c.value;
        std::vector<std::int64_t> out;
        ASSERT_TRUE(decode_values(list, c.t, out, c.order));
        EXPECT_EQ(out, (std::vector<std::int64_t>{c.value, c.value, c.value})) << c.value;
        // Four bytes hold the widest type, so put_raw fits every case.
        std::uint8_t one[4];
        put_raw(one, c.t, c.value, c.order);
        EXPECT_EQ(std::vector<std::uint8_t>(one, one + width(c.t)), c.bytes) << c.value;
        EXPECT_EQ(get_raw(c.bytes.data(), c.t, c.order), c.value);
    }
    // Big-endian bytes read little-endian, as raw values are: the two bytes
    // exchanged.
    const std::uint8_t be1000[] = {0x03, 0xE8};
    // get_raw defaults to little-endian: the bytes 03 E8 of big-endian 1000 read as 0xE803 =
    // 59395.
    EXPECT_EQ(get_raw(be1000, RawType::U16), 59395);
}

// The SCS0009 codecs on the big-endian register value, both directions, at
// their worked values and at the edges where writes saturate.
TEST(Scs, WorkedValuesAndSaturation) {
    enum Dir { Read, Write };
    struct Case {
        Codec codec;
        Dir dir;
        std::int64_t wire;  // the register's value, bytes taken big-endian
        double user;
    };
    using enum Codec;
    // ScsRadians centres on 511, not 512, at the AX step of 300 degrees over 1024: 1023 is 512
    // steps above the centre and 0 is 511 below it. Writes truncate: 1.0 is 195.6 steps, so 511 +
    // 195.6 gives 706, and -0.001 gives 510.8, hence 510. ScsSpeed reads the low ten bits as the
    // magnitude, so 0x0400 reads 0 and 0x7FFF reads 1023 steps, with bit 15 as the sign. Writes
    // never set bit 15 and take negative speeds to 0.
    const Case cases[] = {
        {ScsRadians, Read, 511, 0.0},
        {ScsRadians, Read, 0, -2.6128806086985423},
        {ScsRadians, Read, 1023, 2.6179938779914944},
        {ScsRadians, Read, 510, -0.0051132692929521375},
        {ScsRadians, Read, 512, 0.0051132692929521375},
        {ScsRadians, Read, static_cast<std::int16_t>(0xFDFF), 0.0},  // only bits 0..9 count
        {ScsRadians, Write, 511, 0.0},
        {ScsRadians, Write, 511, -0.0},
        {ScsRadians, Write, 706, 1.0},
        {ScsRadians, Write, 315, -1.0},
        {ScsRadians, Write, 511, 0.001},
        {ScsRadians, Write, 510, -0.001},
        {ScsRadians, Write, 1, -2.602654070112638},  // v = 2 read back, truncated to 1
        {ScsRadians, Write, 0, -2.6128806086985423},
        {ScsRadians, Write, 1023, 2.6179938779914944},
        // Beyond the arc: held at the ends, never wrapped to the other one.
        {ScsRadians, Write, 0, -2.6179938779914944},
        {ScsRadians, Write, 1023, 3.0},
        {ScsRadians, Write, 0, -3.0},
        {ScsRadians, Write, 1023, 1e10},
        {ScsRadians, Write, 1023, kInf},
        {ScsRadians, Write, 0, -kInf},

        {ScsSpeed, Read, 0x00C3, 0.9970875121256668},
        {ScsSpeed, Read, 0x0001, 0.0051132692929521375},
        {ScsSpeed, Read, 0x03FF, 5.230874486690037},
        {ScsSpeed, Read, 0x0400, 0.0},
        {ScsSpeed, Read, 0x7FFF, 5.230874486690037},
        {ScsSpeed, Read, 0x8000, 0.0},
        {ScsSpeed, Read, 0x8001, -0.0051132692929521375},
        {ScsSpeed, Read, 0x8400, -0.0},
        {ScsSpeed, Read, 0xFFFF, -5.230874486690037},
        {ScsSpeed, Write, 195, 1.0},
        {ScsSpeed, Write, 1, 0.0051132692929521375},
        {ScsSpeed, Write, 0, 0.005},
        {ScsSpeed, Write, 0, -1.0},
        {ScsSpeed, Write, 0, -kInf},
        {ScsSpeed, Write, 0x3FF, 5.230874486690037},
        // From 1024 steps on: held at 0x3FF, the largest speed that reads back.
        {ScsSpeed, Write, 0x3FF, 5.235987755982989},
        {ScsSpeed, Write, 0x3FF, 5.3},
        {ScsSpeed, Write, 0x3FF, 200.0},
        {ScsSpeed, Write, 0x3FF, kInf},

        {ScsLoad, Read, 0x03FF, 1023},
        {ScsLoad, Read, 0x0400, 0},
        {ScsLoad, Read, 0x0401, -1},
        {ScsLoad, Read, 0x07FF, -1023},
        {ScsLoad, Read, 0x0805, -5},
        {ScsLoad, Read, 0x0800, 0},
        {ScsLoad, Read, 0xFFFF, -1023},

        {ScsPercent, Read, 550, 55.0},
        {ScsPercent, Read, 3, 0.30000000000000004},
        {ScsPercent, Read, 7, 0.7000000000000001},
        {ScsPercent, Read, 1000, 100.0},
        {ScsPercent, Read, 1001, 100.10000000000001},
        {ScsPercent, Read, 0xFFFF, 6553.5},
        {ScsPercent, Write, 550, 55.9},
        {ScsPercent, Write, 990, 99.99},
        {ScsPercent, Write, 500, 50.0},
        {ScsPercent, Write, 1000, 100.0},
        {ScsPercent, Write, 1000, 150.0},
        {ScsPercent, Write, 1000, kInf},
        {ScsPercent, Write, 0, 0.99},
        {ScsPercent, Write, 0, -0.0},
        {ScsPercent, Write, 0, -5.0},
        {ScsPercent, Write, 0, -kInf},
    };
    for (const Case& c : cases) {
        // ScsPercent writes drop the fraction of a percent before scaling to tenths, so 55.9 gives
        // 550 and 99.99 gives 990, and are clamped to 0..1000.
        if (c.dir == Write) {
            EXPECT_EQ(encode_float(c.codec, RawType::U16, c.user), c.wire) << c.user;
            continue;
        }
        // Codecs whose user kind is Int go through decode_int and are widened to double, so one
        // comparison serves both kinds.
        const double got = user_kind(c.codec) == UserKind::Int ? static_cast<double>(decode_int(c.codec, c.wire))
                                                                : decode_float(c.codec, c.wire);
        // ScsLoad keeps the low ten bits as the magnitude: 0x0401 reads -1 and 0x0805 reads -5.
        // ScsPercent multiplies tenths by 0.1, hence 0.30000000000000004 for 3.
        EXPECT_EQ(got, c.user) << c.wire;
        // signbit tells the 0x8000 reading, +0.0, from 0x8400, -0.0, which EXPECT_EQ alone treats
        // as equal.
        EXPECT_EQ(std::signbit(got), std::signbit(c.user)) << c.wire;
    }
}

TEST(ListCodecs, FloatsTravelAsTheirBitPatterns) {
    // 0x7F800001 is a signalling NaN and 1e-45f is the smallest subnormal, with bits 00000001;
    // each goes out as its IEEE bit pattern, low byte first.
    const float values[] = {1.0f, -2.0f, 0.1f, -0.0f, std::numeric_limits<float>::infinity(),
                            std::bit_cast<float>(0x7F800001u), 1e-45f};
    const std::vector<std::vector<std::uint8_t>> bytes = {
        {0x00, 0x00, 0x80, 0x3F}, {0x00, 0x00, 0x00, 0xC0}, {0xCD, 0xCC, 0xCC, 0x3D}, {0x00, 0x00, 0x00, 0x80},
        {0x00, 0x00, 0x80, 0x7F}, {0x01, 0x00, 0x80, 0x7F}, {0x01, 0x00, 0x00, 0x00},
    };
    const jointbus::bus::ByteList list = encode_f32_values(values);
    ASSERT_EQ(list.size(), bytes.size());
    // Values are compared by bit pattern because a NaN never compares equal to itself.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(std::vector<std::uint8_t>(list[i].begin(), list[i].end()), bytes[i]) << i;
        // Back bit for bit, a signalling NaN's payload included.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(raw_to_f32(get_raw(list[i].data(), RawType::F32))),
                  std::bit_cast<std::uint32_t>(values[i]));
    }
    // An empty input gives an empty list.
    EXPECT_TRUE(encode_f32_values({}).empty());
}

}  // namespace
