#include "servo/codecs.hpp"

#include <limits>

#include "hot.hpp"

namespace jointbus::servo {

namespace {

// Truncate toward zero and saturate; NaN has been refused by the caller but
// still gives 0 rather than undefined behaviour.
JOINTBUS_HOT
std::int64_t trunc_saturate(double x, std::int64_t lo, std::int64_t hi) {
    if (std::isnan(x)) return 0;
    if (x <= static_cast<double>(lo)) return lo;
    if (x >= static_cast<double>(hi)) return hi;
    return static_cast<std::int64_t>(x);
}

// A double-to-u16 cast that saturates: below 1 (negatives too) gives 0.
std::int64_t sat_u16(double x) { return trunc_saturate(x, 0, 65535); }

}  // namespace

JOINTBUS_HOT
double position_to_radians(std::int64_t raw) {
    double x = static_cast<double>(raw) * kTwoPi;
    x = x * 0.000244140625;
    return x + (-kPi);
}

JOINTBUS_HOT
std::int64_t radians_to_position(double v, RawType raw) {
    double x = v + kPi;
    x = x * 4096.0;
    x = x / kTwoPi;
    return trunc_saturate(x, raw_min(raw), raw_max(raw));
}

// 300 degrees in radians and half of it, as the nearest doubles; half is
// exactly S/2. Multiplying by 2^-10 is exact, so only the product by S and
// the final sum round on a read; the division on a write is a true one.
constexpr double kAxSpan = 5.235987755982989;
constexpr double kAxHalfSpan = 2.6179938779914944;

JOINTBUS_HOT
double ax_position_to_radians(std::int64_t raw) {
    double x = static_cast<double>(raw) * kAxSpan;
    x = x * 0.0009765625;
    return x + (-kAxHalfSpan);
}

JOINTBUS_HOT
std::int64_t radians_to_ax_position(double v) {
    double x = v + kAxHalfSpan;
    x = x * 1024.0;
    x = x / kAxSpan;
    return sat_u16(x);
}

// Speed: bit 15 is the direction; the magnitude saturates at 15 bits so a
// large positive speed can never turn into a negative one.
std::int64_t user_to_speed(double v) {
    double x = v * 4095.0;
    x = x / kTwoPi;
    if (x < 0) return sat_u16(32768.0 - x);
    const std::int64_t m = sat_u16(x);
    return m > 0x7FFF ? 0x7FFF : m;
}

double speed_to_user(std::int64_t raw) {
    const double s = (raw & 0x8000) ? -static_cast<double>(raw & 0x7FFF) : static_cast<double>(raw);
    double x = s * kTwoPi;
    return x / 4095.0;
}

// Offset: bit 11 is the sign, 11 bits of magnitude, saturating so that an
// offset never spills into the sign or the unused bits.
std::int64_t user_to_offset(double v) {
    double x = std::fabs(v) * 2047.0;
    x = x / kPi;
    std::int64_t m = sat_u16(x);
    if (m > 0x7FF) m = 0x7FF;
    if (std::signbit(v)) m |= 0x0800;
    return m;
}

double offset_to_user(std::int64_t raw) {
    double m = static_cast<double>(raw & 0x07FF) * kPi;
    m = m / 2047.0;
    return (raw & 0xF800) == 0x0800 ? -m : m;
}

JOINTBUS_HOT
double decode_float(Codec c, std::int64_t raw) {
    switch (c) {
        case Codec::Radians4096: return position_to_radians(raw);
        case Codec::SpeedSignMag: return speed_to_user(raw);
        case Codec::OffsetSignMag: return offset_to_user(raw);
        case Codec::Radians300Of1024: return ax_position_to_radians(raw);
        default: return static_cast<double>(raw);
    }
}

JOINTBUS_HOT
std::int64_t encode_float(Codec c, RawType raw, double v) {
    switch (c) {
        case Codec::Radians4096: return radians_to_position(v, raw);
        case Codec::SpeedSignMag: return user_to_speed(v);
        case Codec::OffsetSignMag: return user_to_offset(v);
        case Codec::Radians300Of1024: return radians_to_ax_position(v);
        default: return trunc_saturate(v, raw_min(raw), raw_max(raw));
    }
}

namespace {

bus::ByteList encoded(std::span<const std::int64_t> values, RawType t) {
    bus::ByteList out;
    encode_values(values, t, out);
    return out;
}

template <class T, class F>
std::vector<std::int64_t> map_values(std::span<const T> values, F f) {
    std::vector<std::int64_t> out;
    out.reserve(values.size());
    for (const T& v : values) out.push_back(f(v));
    return out;
}

}  // namespace

bus::ByteList encode_u8_values(std::span<const std::int64_t> v) { return encoded(v, RawType::U8); }
bus::ByteList encode_u16_values(std::span<const std::int64_t> v) { return encoded(v, RawType::U16); }
bus::ByteList encode_u32_values(std::span<const std::int64_t> v) { return encoded(v, RawType::U32); }

std::vector<std::int64_t> encode_bool_values(std::span<const bool> v) {
    return map_values(v, [](bool b) -> std::int64_t { return b ? 1 : 0; });
}
std::vector<std::int64_t> encode_position32_values(std::span<const double> v) {
    return map_values(v, [](double x) { return radians_to_position(x, RawType::I32); });
}
std::vector<std::int64_t> encode_position_values(std::span<const double> v) {
    return map_values(v, [](double x) { return radians_to_position(x, RawType::I16); });
}
std::vector<std::int64_t> encode_ax_position_values(std::span<const double> v) {
    return map_values(v, radians_to_ax_position);
}
std::vector<std::int64_t> encode_speed_values(std::span<const double> v) { return map_values(v, user_to_speed); }
std::vector<std::int64_t> encode_offset_values(std::span<const double> v) { return map_values(v, user_to_offset); }

}  // namespace jointbus::servo
