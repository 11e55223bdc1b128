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

// A position as a count of equal steps over a span of radians, the middle
// step at 0 rad. Each operation rounds once, in this order: on a read the
// product by the span, then (exactly) by 1/steps, then the centring sum; on
// a write the centring sum, then (exactly) the product by steps, then a true
// division by the span.
struct StepScale {
    double span;       // radians covered by `steps` steps
    double half;       // span / 2, exactly
    double steps;
    double per_step;   // 1 / steps, exactly (a power of two)
};
constexpr StepScale kTurn{kTwoPi, kPi, 4096.0, 0.000244140625};
// 300 degrees in 1024 steps: the nearest doubles to 5pi/3 and 5pi/6.
constexpr StepScale kAx300{5.235987755982989, 2.6179938779914944, 1024.0, 0.0009765625};

[[gnu::always_inline]] inline double steps_to_radians(std::int64_t raw, const StepScale& s) {
    double x = static_cast<double>(raw) * s.span;
    x = x * s.per_step;
    return x + (-s.half);
}

[[gnu::always_inline]] inline double radians_to_steps(double v, const StepScale& s) {
    double x = v + s.half;
    x = x * s.steps;
    return x / s.span;
}

JOINTBUS_HOT
double position_to_radians(std::int64_t raw) { return steps_to_radians(raw, kTurn); }

JOINTBUS_HOT
std::int64_t radians_to_position(double v, RawType raw) {
    return trunc_saturate(radians_to_steps(v, kTurn), raw_min(raw), raw_max(raw));
}

JOINTBUS_HOT
double ax_position_to_radians(std::int64_t raw) { return steps_to_radians(raw, kAx300); }

JOINTBUS_HOT
std::int64_t radians_to_ax_position(double v) { return sat_u16(radians_to_steps(v, kAx300)); }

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

// SCS0009 angle: the 10 low bits, 511 = 0 rad. Two multiplications, the
// second exact, so the result is d * range / 1024 in any order.
double scs_position_to_radians(std::int64_t v) {
    const double d = static_cast<double>((v & 0x3FF) - 511);
    return (d * kScsRange) * 0.0009765625;
}

// Truncated, then held to the 10-bit range: a value outside it would be
// read by the device through its low bits only, at the far end of the arc.
std::int64_t radians_to_scs_position(double x) {
    double t = x * 1024.0;
    t = t / kScsRange;  // a division, not a product with the reciprocal: they differ in the last bit
    t = t + 511.0;
    return trunc_saturate(t, 0, 0x3FF);
}

// SCS0009 speed: bits 0..9 are the magnitude; the whole word above 0x8000
// means backwards (0x8000 itself is a standstill).
double scs_speed_to_user(std::int64_t v) {
    const double factor = v > 0x8000 ? -kScsSpeedStep : kScsSpeedStep;
    return factor * static_cast<double>(v & 0x3FF);
}

// Held to 0x3FF, the largest magnitude a read gives back; negative speeds
// have no encoding and go out as 0.
std::int64_t user_to_scs_speed(double x) { return trunc_saturate(x / kScsSpeedStep, 0, 0x3FF); }

std::int64_t scs_load_to_user(std::int64_t v) {
    const std::int64_t m = v & 0x3FF;
    return v > 0x400 ? -m : m;
}

double scs_percent_to_user(std::int64_t v) { return static_cast<double>(v) * 0.1; }

// Whole percent, 0 to 100, sent in tenths.
std::int64_t user_to_scs_percent(double x) { return trunc_saturate(x, 0, 100) * 10; }

JOINTBUS_HOT
double decode_float(Codec c, std::int64_t raw) {
    switch (c) {
        case Codec::Radians4096: return position_to_radians(raw);
        case Codec::SpeedSignMag: return speed_to_user(raw);
        case Codec::OffsetSignMag: return offset_to_user(raw);
        case Codec::Radians300Of1024: return ax_position_to_radians(raw);
        case Codec::ScsRadians: return scs_position_to_radians(raw);
        case Codec::ScsSpeed: return scs_speed_to_user(raw);
        case Codec::ScsPercent: return scs_percent_to_user(raw);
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
        case Codec::ScsRadians: return radians_to_scs_position(v);
        case Codec::ScsSpeed: return user_to_scs_speed(v);
        case Codec::ScsPercent: return user_to_scs_percent(v);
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
bus::ByteList encode_f32_values(std::span<const float> v) {
    bus::ByteList out;
    std::uint8_t* p = out.assign_equal(v.size(), 4);
    for (float x : v) {
        put_le<4>(p, f32_to_raw(x));
        p += 4;
    }
    return out;
}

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
