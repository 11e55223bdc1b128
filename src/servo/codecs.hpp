// Unit conversions between raw register integers and user values, plus the
// byte layout of raw values. All float arithmetic is plain IEEE double, one
// rounding per step, so results are bit-exact across builds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "bus/byte_list.hpp"
#include "servo/model.hpp"

namespace jointbus::servo {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

enum class UserKind : std::uint8_t { Int, Float, Bool };

constexpr UserKind user_kind(Codec c) {
    switch (c) {
        case Codec::None:
        case Codec::ScsLoad: return UserKind::Int;
        case Codec::Bool: return UserKind::Bool;
        default: return UserKind::Float;
    }
}

// Raw -> radians: r * 2pi / 4096 - pi, step by step. No wrap, no clamp.
double position_to_radians(std::int64_t raw);
// Radians -> raw: trunc((v + pi) * 4096 / 2pi), saturated to the raw type.
// The caller has already refused NaN.
std::int64_t radians_to_position(double v, RawType raw);
// Raw -> radians over 1024 steps of 300 degrees: r * S * 2^-10 - S/2, the
// centring last. Radians -> raw: trunc((v + S/2) * 1024 / S), saturated to
// 0..65535. The caller has already refused NaN.
double ax_position_to_radians(std::int64_t raw);
std::int64_t radians_to_ax_position(double v);
double speed_to_user(std::int64_t raw);
std::int64_t user_to_speed(double v);
double offset_to_user(std::int64_t raw);
std::int64_t user_to_offset(double v);

// SCS0009 (values big-endian on the device). Writes saturate to what reads
// back as itself: angles to 0..1023, speeds to 0..0x3FF.
inline constexpr double kScsRange = 5.235987755982989;  // 300 degrees, 1024 steps
inline constexpr double kScsSpeedStep = kScsRange / 1024.0;
double scs_position_to_radians(std::int64_t v);
std::int64_t radians_to_scs_position(double x);
double scs_speed_to_user(std::int64_t v);
std::int64_t user_to_scs_speed(double x);
std::int64_t scs_load_to_user(std::int64_t v);
double scs_percent_to_user(std::int64_t v);
std::int64_t user_to_scs_percent(double x);

double decode_float(Codec c, std::int64_t raw);

// A float register's raw value is the float's bit pattern: NaN payloads,
// infinities and negative zero pass both ways unchanged.
inline std::int64_t f32_to_raw(float v) { return std::bit_cast<std::uint32_t>(v); }
inline float raw_to_f32(std::int64_t raw) { return std::bit_cast<float>(static_cast<std::uint32_t>(raw)); }

// The nearest float; beyond the largest float plus half an ulp, infinity
// (a plain cast would be undefined there).
inline float round_to_f32(double d) {
    if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127)
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1));
    return static_cast<float>(d);
}

// A float register's raw value as the double that Python holds, and back.
// Widening or narrowing by the hardware quiets a signalling NaN, so a NaN
// moves by its bits: the float's sign, quiet bit and payload sit at the top
// of the double's, and a NaN read and written back is the NaN that was read.
inline constexpr std::uint32_t kF32Exp = 0x7F800000u, kF32Frac = 0x007FFFFFu;
inline constexpr std::uint64_t kF64Exp = 0x7FF0000000000000ull;
inline double raw_f32_to_double(std::int64_t raw) {
    const auto b = static_cast<std::uint32_t>(raw);
    if ((b & kF32Exp) == kF32Exp && (b & kF32Frac) != 0) [[unlikely]]
        return std::bit_cast<double>(std::uint64_t{b >> 31} << 63 | kF64Exp | std::uint64_t{b & kF32Frac} << 29);
    return static_cast<double>(std::bit_cast<float>(b));
}
inline std::int64_t double_to_raw_f32(double d) {
    if (std::isnan(d)) [[unlikely]] {
        const auto b = std::bit_cast<std::uint64_t>(d);
        const auto frac = static_cast<std::uint32_t>(b >> 29) & kF32Frac;
        // A payload only in the bits a float lacks is left to the hardware,
        // which gives the quiet NaN.
        if (frac != 0) return static_cast<std::uint32_t>(b >> 63) << 31 | kF32Exp | frac;
    }
    return f32_to_raw(round_to_f32(d));
}
std::int64_t encode_float(Codec c, RawType raw, double v);
// Int-valued codecs: the raw integer itself, or a signed reading of it.
inline std::int64_t decode_int(Codec c, std::int64_t raw) {
    return c == Codec::ScsLoad ? scs_load_to_user(raw) : raw;
}

// Bytes of a raw value at the type's width (two's complement), little-endian
// unless the register's order says otherwise. The width and the order are
// chosen before any byte moves: these run once per device on every sync
// transaction, and little-endian stays the straight path.
template <std::size_t W>
inline void put_le(std::uint8_t* out, std::int64_t v) {
    const std::uint64_t u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < W; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
template <std::size_t W>
inline void put_be(std::uint8_t* out, std::int64_t v) {
    const std::uint64_t u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < W; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * (W - 1 - i)));
}

inline void put_raw(std::uint8_t* out, RawType t, std::int64_t v, ByteOrder o = ByteOrder::Little) {
    if (o == ByteOrder::Big) [[unlikely]] {
        switch (width(t)) {
            case 1: put_be<1>(out, v); break;
            case 2: put_be<2>(out, v); break;
            default: put_be<4>(out, v); break;
        }
        return;
    }
    switch (width(t)) {
        case 1: put_le<1>(out, v); break;
        case 2: put_le<2>(out, v); break;
        default: put_le<4>(out, v); break;
    }
}

inline std::int64_t get_be(const std::uint8_t* in, RawType t) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < width(t); ++i) u = (u << 8) | in[i];
    switch (t) {
        case RawType::I16: return static_cast<std::int16_t>(u);
        case RawType::I32: return static_cast<std::int32_t>(u);
        default: return u;
    }
}

inline std::int64_t get_raw(const std::uint8_t* in, RawType t, ByteOrder o = ByteOrder::Little) {
    if (o == ByteOrder::Big) [[unlikely]] return get_be(in, t);
    const auto b = [in](int i) { return static_cast<std::uint32_t>(in[i]) << (8 * i); };
    switch (t) {
        case RawType::U8: return in[0];
        case RawType::U16: return b(0) | b(1);
        case RawType::I16: return static_cast<std::int16_t>(b(0) | b(1));
        case RawType::U32:
        case RawType::F32: return b(0) | b(1) | b(2) | b(3);
        case RawType::I32: return static_cast<std::int32_t>(b(0) | b(1) | b(2) | b(3));
    }
    return 0;
}

// One string per value at the type's width, into `out` (replaced), so that
// a caller with scratch space allocates nothing.
inline void encode_values(std::span<const std::int64_t> values, RawType t, bus::ByteList& out,
                          ByteOrder o = ByteOrder::Little) {
    std::uint8_t* p = out.assign_equal(values.size(), width(t));
    // The width and the order are chosen once for the whole list, not once
    // per value.
    const auto each = [&]<std::size_t W, bool Big>() {
        for (std::int64_t v : values) {
            if constexpr (Big)
                put_be<W>(p, v);
            else
                put_le<W>(p, v);
            p += W;
        }
    };
    if (o == ByteOrder::Big) [[unlikely]] {
        switch (width(t)) {
            case 1: each.template operator()<1, true>(); break;
            case 2: each.template operator()<2, true>(); break;
            default: each.template operator()<4, true>(); break;
        }
        return;
    }
    switch (width(t)) {
        case 1: each.template operator()<1, false>(); break;
        case 2: each.template operator()<2, false>(); break;
        default: each.template operator()<4, false>(); break;
    }
}

// Sync-write list encoders: one little-endian string per value.
bus::ByteList encode_u8_values(std::span<const std::int64_t> values);
bus::ByteList encode_u16_values(std::span<const std::int64_t> values);
bus::ByteList encode_u32_values(std::span<const std::int64_t> values);
bus::ByteList encode_f32_values(std::span<const float> values);
// Converters from user values to raw values, used before the encoders.
std::vector<std::int64_t> encode_bool_values(std::span<const bool> values);
std::vector<std::int64_t> encode_position32_values(std::span<const double> values);
std::vector<std::int64_t> encode_position_values(std::span<const double> values);  // 16-bit positions
std::vector<std::int64_t> encode_ax_position_values(std::span<const double> values);
std::vector<std::int64_t> encode_speed_values(std::span<const double> values);
std::vector<std::int64_t> encode_offset_values(std::span<const double> values);

// Sync-read decoders: false (and no values) when any reply is not exactly
// the width. `out` is any vector of int64.
template <class Out>
bool decode_values(const bus::ByteList& replies, RawType t, Out& out, ByteOrder o = ByteOrder::Little) {
    out.clear();
    for (std::size_t i = 0; i < replies.size(); ++i)
        if (replies[i].size() != width(t)) return false;
    out.resize(replies.size());
    if (o == ByteOrder::Big) [[unlikely]] {
        for (std::size_t i = 0; i < replies.size(); ++i) out[i] = get_be(replies[i].data(), t);
        return true;
    }
    for (std::size_t i = 0; i < replies.size(); ++i) out[i] = get_raw(replies[i].data(), t);
    return true;
}
inline bool decode_u8_values(const bus::ByteList& r, std::vector<std::int64_t>& out) {
    return decode_values(r, RawType::U8, out);
}
inline bool decode_u16_values(const bus::ByteList& r, std::vector<std::int64_t>& out) {
    return decode_values(r, RawType::U16, out);
}
inline bool decode_u32_values(const bus::ByteList& r, std::vector<std::int64_t>& out) {
    return decode_values(r, RawType::U32, out);
}

}  // namespace jointbus::servo
