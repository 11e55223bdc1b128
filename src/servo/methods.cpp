/*
 * Builds a controller class's Python interface from its Model's register table. For each register
 * and method family, has_family decides whether the method exists. The method is named by prefix
 * plus register name and given typed parameters and a doc string that opens with a text signature.
 * class_methods puts the seven fixed methods first, then the register methods in blocks, and the
 * caller sees that vector's order.
 */
#include "servo/methods.hpp"

#include "servo/codecs.hpp"

namespace jointbus::servo {

const char* family_prefix(Family f) {
    // Indexed by the Family value, so the order must match the enum: SyncWriteRaw (7) gives
    // "sync_write_raw_".
    static const char* const p[] = {"read_",     "sync_read_",     "write_",     "sync_write_",
                                    "read_raw_", "sync_read_raw_", "write_raw_", "sync_write_raw_"};
    return p[static_cast<int>(f)];
}

const char* family_words(Family f) {
    // Same indexing as the prefixes, so this order must match the enum too.
    static const char* const w[] = {"Read register",     "Sync read register",     "Write register",
                                    "Sync write register", "Read raw register",    "Sync read raw register",
                                    "Write raw register", "Sync write raw register"};
    return w[static_cast<int>(f)];
}

namespace {

// Builds the CPython text-signature header, for example "ping($self, id)\n--\n\n"; a param with
// default_text adds "=True" and the like after its name.
std::string signature_doc(const std::string& name, const std::vector<Param>& params) {
    std::string s = name + "($self";
    for (const Param& p : params) {
        s += ", ";
        s += p.name;
        if (p.default_text) {
            s += "=";
            s += p.default_text;
        }
    }
    return s + ")\n--\n\n";
}

// The stub type of one value: a record's own, or the scalar its raw type
// and codec give Python.
const char* scalar_stub(RawType raw, Codec codec, const RecordKind* record) {
    // A record's stub wins, then F32 is always float whatever its codec, then the codec's user
    // kind decides.
    if (record) return record->stub;
    if (raw == RawType::F32) return "float";
    switch (user_kind(codec)) {
        case UserKind::Int: return "int";
        case UserKind::Float: return "float";
        case UserKind::Bool: return "bool";
    }
    return "int";
}

// Raw families always take and give plain ints, whatever the codec.
const char* value_stub(const Register& r, Family f) { return is_raw(f) ? "int" : scalar_stub(r.raw, r.codec, r.record); }

// For example, SyncRead of an XL-320's present_position gives "sync_read_present_position(ids:
// list)" returning typing.Any, whose doc is the signature alone because the register is plain and
// the method reads.
MethodInfo register_method(const Model& m, std::uint16_t idx, Family f) {
    const Register& r = m.registers[idx];
    MethodInfo mi;
    mi.is_register = true;
    mi.family = f;
    mi.reg = idx;
    mi.name = std::string(family_prefix(f)) + r.name;
    const char* target = is_sync(f) ? "ids" : "id";
    mi.params.push_back({target, is_sync(f) ? "list" : "int"});
    if (is_write(f)) {
        // A list of records says what it holds; a list of plain values stays a bare list.
        std::string values = r.record ? std::string("list[") + r.record->stub + "]" : "list";
        mi.params.push_back({is_sync(f) ? "values" : "value", is_sync(f) ? values : value_stub(r, f)});
    }
    mi.returns = is_write(f) ? "None" : "typing.Any";
    mi.doc = signature_doc(mi.name, mi.params);
    // Plain reads carry the signature alone; everything else names its
    // register, address and raw type.
    if (is_write(f) || converted(r))
        mi.doc += std::string(family_words(f)) + " *" + r.name + "* (addr: " + std::to_string(r.addr) +
                  ", type: " + type_word(r) + ")";
    return mi;
}

}  // namespace

std::string field_stub(const Field& f) { return scalar_stub(f.raw, f.codec, f.record); }

// rows is indexed by the Fixed value, so its order must match the enum. Only factory_reset has
// defaulted parameters.
MethodInfo fixed_method(Fixed which) {
    struct Row {
        const char* name;
        std::vector<Param> params;
        const char* returns;
    };
    // In the order of `Fixed`.
    static const Row rows[kFixedMethods] = {
        {"read_raw_data", {{"id", "int"}, {"addr", "int"}, {"length", "int"}}, "typing.Any"},
        {"write_raw_data", {{"id", "int"}, {"addr", "int"}, {"data", "list"}}, "None"},
        {"sync_read_raw_data", {{"ids", "list"}, {"addr", "int"}, {"length", "int"}}, "typing.Any"},
        {"sync_write_raw_data", {{"ids", "list"}, {"addr", "int"}, {"data", "list"}}, "None"},
        {"ping", {{"id", "int"}}, "bool"},
        {"reboot", {{"id", "int"}}, "bool"},
        {"factory_reset",
         {{"id", "int"}, {"conserve_id_only", "bool", "True"}, {"conserve_id_and_baudrate", "bool", "True"}},
         "None"},
    };
    const Row& row = rows[static_cast<int>(which)];
    MethodInfo mi;
    mi.fixed = which;
    mi.name = row.name;
    mi.params = row.params;
    mi.returns = row.returns;
    mi.doc = signature_doc(mi.name, mi.params);
    return mi;
}

// Plain registers come in three passes: all reads, then all sync reads, then sync write and write
// per register. Converted registers follow in two passes of four families each. has_family filters
// every candidate. An STS goal_position thus yields sync_read_raw_, sync_read_, read_raw_ and
// read_ in the first converted pass and the four writes in the second. An XL-320 present_position
// yields only read_ and sync_read_.
std::vector<MethodInfo> class_methods(const Model& m) {
    std::vector<MethodInfo> out;
    for (int i = 0; i < kFixedMethods; ++i) out.push_back(fixed_method(static_cast<Fixed>(i)));
    const auto n = static_cast<std::uint16_t>(m.registers.size());
    auto add = [&](std::uint16_t i, std::initializer_list<Family> fams) {
        for (Family f : fams)
            if (has_family(m.registers[i], f)) out.push_back(register_method(m, i, f));
    };
    for (std::uint16_t i = 0; i < n; ++i)
        if (!converted(m.registers[i])) add(i, {Family::Read});
    for (std::uint16_t i = 0; i < n; ++i)
        if (!converted(m.registers[i])) add(i, {Family::SyncRead});
    for (std::uint16_t i = 0; i < n; ++i)
        if (!converted(m.registers[i])) add(i, {Family::SyncWrite, Family::Write});
    for (std::uint16_t i = 0; i < n; ++i)
        if (converted(m.registers[i])) add(i, {Family::SyncReadRaw, Family::SyncRead, Family::ReadRaw, Family::Read});
    for (std::uint16_t i = 0; i < n; ++i)
        if (converted(m.registers[i]))
            add(i, {Family::SyncWriteRaw, Family::SyncWrite, Family::WriteRaw, Family::Write});
    return out;
}

// Gives the constructor's signature header in the same form as the method docs.
std::string class_doc(const Model& m) { return std::string(m.class_name) + "(serial_port, baudrate, timeout)\n--\n\n"; }

}  // namespace jointbus::servo
