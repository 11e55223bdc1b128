// Device models as data: a controller class is a register table plus the bus
// it speaks. Every register method, doc line and type-stub entry of a class
// is generated from its table (see methods.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jointbus::servo {

// F32 is an IEEE 754 binary32 carried as its bit pattern, so that it
// travels through the integer paths unchanged.
enum class RawType : std::uint8_t { U8, U16, I16, U32, I32, F32 };
enum class Access : std::uint8_t { R, RW, W };

// How a register's raw integer reaches Python.
enum class Codec : std::uint8_t {
    None,              // the raw integer itself
    Bool,              // non-zero byte <-> True
    Radians4096,       // 4096 steps per turn, raw 2048 = 0 rad
    SpeedSignMag,      // bit 15 = direction, 4095 steps = 2*pi rad/s
    OffsetSignMag,     // bit 11 = sign, 2047 steps = pi rad
    Radians300Of1024,  // 1024 steps over 300 degrees, raw 512 = 0 rad
    ScsRadians,        // 1024 steps over 300 degrees, 511 = 0 rad
    ScsSpeed,          // 10-bit magnitude in angle steps per second, above 0x8000 = backwards
    ScsLoad,           // 10-bit magnitude, above 0x400 = negative; an int
    ScsPercent,        // tenths of a percent
    Record,            // not an integer: the register holds a record (Register::record)
};

// The order of a register's bytes as its (converted) value. The raw_
// methods always take the bytes little-endian, as they stand, so a
// big-endian register has raw_ variants even without a unit conversion.
enum class ByteOrder : std::uint8_t { Little, Big };

enum class Bus : std::uint8_t { DynamixelV1, DynamixelV2, Feetech };

// How a record reaches Python.
enum class RecordForm : std::uint8_t {
    Opaque,  // an instance of a class of its own, one class per controller class; only its
             // reads make one and only its writes take one, so Python cannot forge a value
    Dict,    // out: a dict in field order; in: any object with the fields as attributes
};

struct RecordKind;

// One field of a record: a scalar of a raw type, reaching Python through
// its codec as a register does, or a record nested in it.
struct Field {
    const char* name;
    RawType raw = RawType::U8;
    Codec codec = Codec::None;
    const RecordKind* record = nullptr;
};

// A value of several fields in one register, back to back in field order,
// each little-endian.
struct RecordKind {
    const char* name;       // class name of an opaque kind; "failed to extract field <name>.<field>"
    RecordForm form;
    std::span<const Field> fields;
    const char* type_word;  // in doc lines: "Pid", "DiskValue::<f32>"
    const char* stub;       // in the type stubs: a final class (opaque) or a protocol (dict)
    const char* doc = "";   // class doc of an opaque kind
};

struct Register {
    const char* name;
    std::uint8_t addr;
    RawType raw;
    Access access;
    Codec codec = Codec::None;
    ByteOrder order = ByteOrder::Little;
    const RecordKind* record = nullptr;  // set with Codec::Record; `raw` is then unused
};

// A table row for a record register.
constexpr Register record_register(const char* name, std::uint8_t addr, const RecordKind& kind, Access access) {
    return {name, addr, RawType::U8, access, Codec::Record, ByteOrder::Little, &kind};
}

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
        case RawType::I32:
        case RawType::F32: return 4;
    }
    return 1;
}

constexpr std::size_t width(const RecordKind& k);
constexpr std::size_t width(const Field& f) { return f.record ? width(*f.record) : width(f.raw); }
constexpr std::size_t width(const RecordKind& k) {
    std::size_t n = 0;
    for (const Field& f : k.fields) n += width(f);
    return n;
}
constexpr std::size_t width(const Register& r) { return r.record ? width(*r.record) : width(r.raw); }

// The longest record a register may hold: what one protocol 1.0 write carries.
inline constexpr std::size_t kMaxRecordWidth = 252;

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
        case RawType::F32: return 4294967295LL;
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
        case RawType::F32: return "f32";
    }
    return "";
}
constexpr const char* type_word(const Register& r) { return r.record ? r.record->type_word : type_word(r.raw); }

constexpr bool writable(const Register& r) { return r.access != Access::R; }
constexpr bool readable(const Register& r) { return r.access != Access::W; }
// Tested in constant expressions by the codec, not the pointer: not every
// compiler mode takes an address comparison there.
constexpr bool is_record(const Register& r) { return r.codec == Codec::Record; }
constexpr bool converted(const Register& r) {
    return (r.codec != Codec::None && !is_record(r)) || r.order != ByteOrder::Little;
}

}  // namespace jointbus::servo
