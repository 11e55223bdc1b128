// The Python interface of a controller class, derived from its register
// table: which methods exist, their parameters, doc texts and stub types.
// Shared by the binding layer and the type-stub generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servo/model.hpp"

namespace jointbus::servo {

enum class Family : std::uint8_t { Read, SyncRead, Write, SyncWrite, ReadRaw, SyncReadRaw, WriteRaw, SyncWriteRaw };
inline constexpr int kFamilies = 8;

constexpr bool is_raw(Family f) { return f >= Family::ReadRaw; }
constexpr bool is_write(Family f) {
    return f == Family::Write || f == Family::SyncWrite || f == Family::WriteRaw || f == Family::SyncWriteRaw;
}
constexpr bool is_sync(Family f) {
    return f == Family::SyncRead || f == Family::SyncWrite || f == Family::SyncReadRaw || f == Family::SyncWriteRaw;
}

// Whether the class has this family for this register.
constexpr bool has_family(const Register& r, Family f) {
    if (is_write(f) && !writable(r)) return false;
    if (!is_write(f) && !readable(r)) return false;
    if (is_raw(f) && !converted(r)) return false;
    return true;
}

// The byte order a method reads and writes its register in: the raw_
// methods take the bytes as they stand, the others in the register's order.
constexpr ByteOrder value_order(const Register& r, Family f) { return is_raw(f) ? ByteOrder::Little : r.order; }

const char* family_prefix(Family f);   // "read_", "sync_write_raw_", ...
const char* family_words(Family f);    // "Read register", "Sync write raw register", ...

// The fixed methods every class has besides its register methods.
enum class Fixed : std::uint8_t { ReadRawData, WriteRawData, SyncReadRawData, SyncWriteRawData, Ping, Reboot, FactoryReset };
inline constexpr int kFixedMethods = 7;

struct Param {
    const char* name;
    std::string stub_type;  // "int", "list", "bool", "float", "str", a record's stub, "list[Pid]"
    const char* default_text = nullptr;
};

struct MethodInfo {
    std::string name;
    std::vector<Param> params;  // without self
    const char* returns;        // stub type of the result
    std::string doc;            // "name($self, ...)\n--\n\n" plus an optional doc line
    bool is_register = false;
    Family family = Family::Read;
    std::uint16_t reg = 0;      // index into the model's registers
    Fixed fixed = Fixed::Ping;
};

// Methods in registration-block order: the fixed block, then per register
// the plain read, plain sync read and write blocks, then the converted
// read and write blocks.
std::vector<MethodInfo> class_methods(const Model& m);
MethodInfo fixed_method(Fixed which);
// The stub type of a record field, and of a record as a whole.
std::string field_stub(const Field& f);
std::string class_doc(const Model& m);  // "Name(serial_port, baudrate, timeout)\n--\n\n"

}  // namespace jointbus::servo
