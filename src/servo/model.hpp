// Device models as data: a controller class is a register table plus the bus
// it speaks. Every register method, doc line and type-stub entry of a class
// is generated from its table (see methods.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jointbus::servo {

enum class RawType : std::uint8_t { U8, U16, I16, U32, I32 };
enum class Access : std::uint8_t { R, RW };

// How a register's raw integer reaches Python.
enum class Codec : std::uint8_t {
    None,              // the raw integer itself
    Bool,              // non-zero byte <-> True
    Radians4096,       // 4096 steps per turn, raw 2048 = 0 rad
    SpeedSignMag,      // bit 15 = direction, 4095 steps = 2*pi rad/s
    OffsetSignMag,     // bit 11 = sign, 2047 steps = pi rad
    Radians300Of1024,  // 1024 steps over 300 degrees, raw 512 = 0 rad
};

enum class Bus : std::uint8_t { DynamixelV1, DynamixelV2, Feetech };

struct Register {
    const char* name;
    std::uint8_t addr;
    RawType raw;
    Access access;
    Codec codec = Codec::None;
};

struct Model {
    const char* class_name;  // Python class name
    Bus bus;
    std::span<const Register> registers;
    const char* source;      // where the class is declared, for the type stubs
    int stub_line;
};

constexpr std::size_t width(RawType t) {
    switch (t) {
        case RawType::U8: return 1;
        case RawType::U16:
        case RawType::I16: return 2;
        case RawType::U32:
        case RawType::I32: return 4;
    }
    return 1;
}

constexpr bool is_signed(RawType t) { return t == RawType::I16 || t == RawType::I32; }

constexpr std::int64_t raw_min(RawType t) {
    return t == RawType::I16 ? -32768 : t == RawType::I32 ? -2147483648LL : 0;
}
constexpr std::int64_t raw_max(RawType t) {
    switch (t) {
        case RawType::U8: return 255;
        case RawType::U16: return 65535;
        case RawType::I16: return 32767;
        case RawType::U32: return 4294967295LL;
        case RawType::I32: return 2147483647;
    }
    return 0;
}

constexpr const char* type_word(RawType t) {
    switch (t) {
        case RawType::U8: return "u8";
        case RawType::U16: return "u16";
        case RawType::I16: return "i16";
        case RawType::U32: return "u32";
        case RawType::I32: return "i32";
    }
    return "";
}

constexpr bool writable(const Register& r) { return r.access == Access::RW; }
constexpr bool converted(const Register& r) { return r.codec != Codec::None; }

}  // namespace jointbus::servo
