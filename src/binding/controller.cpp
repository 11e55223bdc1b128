/*
 * Implements the Python controller classes: the register methods, the fixed methods, construction,
 * deallocation and building each class object. Every method call runs in the same order: match the
 * arguments, check self, convert the Python values (which may run Python code) with no lock held,
 * hold the instance mutex for one bus operation only, then build the Python result after the lock
 * is released. A ControllerObject's mutex, scratch and controller are created together in
 * construct and destroyed together in dealloc, and a non-null controller means all three exist.
 * The call_* and construct wrappers catch every C++ exception and pass it to
 * panic_from_current_exception.
 */
#include "binding/controller.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <memory_resource>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/panic.hpp"
#include "binding/records.hpp"
#include "binding/values.hpp"
#include "hot.hpp"
#include "io/serial_port.hpp"
#include "servo/codecs.hpp"

namespace jointbus::py {

namespace {

using servo::Family;
using servo::Fixed;
using servo::Register;

// Parameter name arrays for Params; each array's length matches the count that register_call_with
// or construct pairs with it.
constexpr const char* kId[] = {"id"};
constexpr const char* kIds[] = {"ids"};
constexpr const char* kIdValue[] = {"id", "value"};
constexpr const char* kIdsValues[] = {"ids", "values"};
constexpr const char* kCtorNames[] = {"serial_port", "baudrate", "timeout"};

// Every bus failure reaches Python as a RuntimeError carrying the error's text. Returns false so
// callers can chain it with the comma operator.
bool raise_failure(const bus::OperationError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.text().c_str());
    return false;
}

// The class object is mutable, so a program may replace __new__ and make an
// instance (object.__new__) that was never opened: it has no controller.
JOINTBUS_HOT
bool check_self(const ClassContext& c, PyObject* self) {
    // The type must match exactly, since the class cannot be subclassed, and the controller must
    // be set. A foreign object gets a type mismatch error; an uninitialised instance gets "not
    // initialized".
    if (Py_TYPE(self) == c.type && reinterpret_cast<ControllerObject*>(self)->controller) [[likely]]
        return true;
    if (Py_TYPE(self) == c.type)
        PyErr_Format(PyExc_TypeError, "%s object is not initialized", c.model->class_name);
    else
        type_mismatch(self, c.model->class_name);
    return false;
}

// These accessors assume check_self has already passed.
servo::Controller& controller_of(PyObject* self) { return *reinterpret_cast<ControllerObject*>(self)->controller; }
std::mutex& lock_of(PyObject* self) { return reinterpret_cast<ControllerObject*>(self)->lock; }
bus::Scratch& scratch_of(PyObject* self) { return reinterpret_cast<ControllerObject*>(self)->scratch; }

// A list converted from Python before the lock is taken. It cannot live in
// the controller's scratch, since the conversion may run Python code that
// calls the same controller; up to N elements it lives on the stack.
template <class T, std::size_t N>
class LocalVector {
public:
    std::pmr::vector<T>& operator*() { return v_; }
    std::pmr::vector<T>* operator->() { return &v_; }

private:
    // The buffer holds exactly N elements. to_u8_list and reserve() size the vector once, so a
    // list of up to N elements stays in this buffer. Because the resource is monotonic, memory
    // from outgrown capacities is not reused, and anything beyond the buffer comes from the
    // resource's upstream.
    alignas(T) std::byte buf_[N * sizeof(T)];
    // Member order matters: buf_ is built before mem_ uses it, and v_ is destroyed before mem_
    // releases its memory.
    std::pmr::monotonic_buffer_resource mem_{buf_, sizeof buf_};
    std::pmr::vector<T> v_{&mem_};
};
// Ids are single bytes: 256 covers any list without repeats.
constexpr std::size_t kLocalIds = 256;
using IdList = LocalVector<std::uint8_t, kLocalIds>;
using RawList = LocalVector<std::int64_t, kLocalIds>;
// The records of a sync transaction, back to back: 12-byte records for the
// most ids one frame carries.
using RecordBytes = LocalVector<std::uint8_t, 12 * kLocalIds>;

// One Python value of a register as its raw integer, before the lock.
[[gnu::always_inline]] inline bool value_to_raw(const Register& r, Family f, PyObject* o, std::int64_t& raw) {
    return scalar_to_raw(r.raw, r.codec, servo::is_raw(f), o, raw);
}

[[gnu::always_inline]] inline PyObject* raw_to_value(const Register& r, Family f, std::int64_t raw) {
    return raw_to_scalar(r.raw, r.codec, servo::is_raw(f), raw);
}

// The Ref owns the list, so returning early after a failed conversion frees the partly filled
// list; the slots not yet set are still null.
JOINTBUS_HOT
PyObject* list_of_values(const Register& r, Family f, std::span<const std::int64_t> raws) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(raws.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < raws.size(); ++i) {
        PyObject* v = raw_to_value(r, f, raws[i]);
        if (!v) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
}

// to_u8_list clears ids and then refills it. Each id must be 0..255, otherwise it raises
// OverflowError.
template <class Vec>
bool ids_from(PyObject* list, Vec& ids) {
    return to_u8_list(list, ids);
}

// The steps of every register method: match the arguments, convert them
// (Python code may run), take the lock for one bus operation, make the
// Python result after it. `V` says what a value is: a raw integer of a plain
// register, or the bytes of a record.
template <class V>
[[gnu::always_inline]] inline PyObject* register_call_with(ClassContext& c, const Register& r, Family f, V& v,
                                                           PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                                                           PyObject* kwnames) {
    // Builds the name used in error messages from the class, the family prefix and the register
    // name, for example "<cls>.<prefix><register>()".
    const MethodName name{c.model->class_name, servo::family_prefix(f), r.name};
    const bool sync = servo::is_sync(f);
    const bool write = servo::is_write(f);
    // Every parameter is required: a single write takes (id, value), a sync write takes (ids,
    // values), and reads take id or ids alone.
    const Params params{write ? (sync ? kIdsValues : kIdValue) : (sync ? kIds : kId), write ? 2 : 1, write ? 2 : 1};
    PyObject* a[2];
    // Argument count and name errors are raised before a foreign or uninitialised self is
    // rejected.
    if (!match_fast(name, params, args, nargsf, kwnames, a)) return nullptr;
    if (!check_self(c, self)) return nullptr;
    servo::Controller& ctl = controller_of(self);
    bus::Scratch& scratch = scratch_of(self);
    bus::OperationError err;

    if (!sync) {
        std::uint8_t id;
        // name_param_error always returns false; the comma operator discards that and returns
        // nullptr.
        if (!to_u8(a[0], id)) return name_param_error("id"), nullptr;
        typename V::One value;
        if (write) {
            // from_python may change `from` to RecordField, so that name_param_error keeps the
            // field error's own cause.
            ErrorFrom from = ErrorFrom::Caller;
            if (!v.from_python(a[1], value, from)) return name_param_error("value", from), nullptr;
            {
                // The mutex is taken only here, after conversion. Python code run while converting
                // may call this same controller, and it would block on a lock already held.
                std::lock_guard guard(lock_of(self));
                err = v.write(ctl, id, value, scratch);
            }
            if (err) return raise_failure(err), nullptr;
            Py_RETURN_NONE;
        }
        {
            std::lock_guard guard(lock_of(self));
            err = v.read(ctl, id, value, scratch);
        }
        if (err) return raise_failure(err), nullptr;
        // The value read is passed to one_to_python; PlainValues wraps it as a one-element list.
        return v.one_to_python(value);
    }

    // ids is checked before values; PyList_Check also accepts list subclasses.
    if (!check_list(a[0])) return name_param_error("ids"), nullptr;
    if (write && !check_list(a[1])) return name_param_error("values"), nullptr;
    IdList ids;
    // Unlike the scalar arguments, a failed id conversion is not wrapped with name_param_error, so
    // its error has no "argument 'ids'" prefix.
    if (!ids_from(a[0], *ids)) return nullptr;
    typename V::List values;
    if (write) {
        v.reserve(values, static_cast<std::size_t>(PyList_GET_SIZE(a[1])));
        // for_each_item reads the list's size again on every step, so a list changed by Python
        // code during conversion cannot be read past its end.
        if (!for_each_item(a[1], [&](PyObject* item) { return v.append(item, values); })) return nullptr;
        {
            std::lock_guard guard(lock_of(self));
            err = v.sync_write(ctl, *ids, values, scratch);
        }
        if (err) return raise_failure(err), nullptr;
        Py_RETURN_NONE;
    }
    {
        std::lock_guard guard(lock_of(self));
        err = v.sync_read(ctl, *ids, values, scratch);
    }
    if (err) return raise_failure(err), nullptr;
    // sync_read filled values while the lock was held; the Python objects are built only after it
    // is released.
    return v.list_to_python(values);
}

// A plain register's values: raw integers through the register's codec.
struct PlainValues {
    const Register& r;
    Family f;
    // This initialiser reads r and f, so it must stay declared after them; it is computed once per
    // call.
    servo::ByteOrder order = servo::value_order(r, f);
    using One = std::int64_t;
    using List = RawList;

    bool from_python(PyObject* o, One& out, ErrorFrom&) const { return value_to_raw(r, f, o, out); }
    void reserve(List& l, std::size_t n) const { l->reserve(n); }
    bool append(PyObject* item, List& l) const {
        std::int64_t raw;
        if (!value_to_raw(r, f, item, raw)) return false;
        l->push_back(raw);
        return true;
    }
    bus::OperationError write(servo::Controller& ctl, std::uint8_t id, One v, bus::Scratch& s) const {
        return ctl.write_register(r, id, v, s, order);
    }
    bus::OperationError read(servo::Controller& ctl, std::uint8_t id, One& v, bus::Scratch& s) const {
        v = 0;
        return ctl.read_register(r, id, v, s, order);
    }
    bus::OperationError sync_write(servo::Controller& ctl, std::span<const std::uint8_t> ids, List& l,
                                   bus::Scratch& s) const {
        return ctl.sync_write_register(r, ids, *l, s, order);
    }
    bus::OperationError sync_read(servo::Controller& ctl, std::span<const std::uint8_t> ids, List& l,
                                  bus::Scratch& s) const {
        return ctl.sync_read_register(r, ids, *l, s, order);
    }
    // A single read is returned as a list of one value. If creating the list fails, the value is
    // released.
    PyObject* one_to_python(One raw) const {
        PyObject* v = raw_to_value(r, f, raw);
        if (!v) return nullptr;
        PyObject* list = PyList_New(1);
        if (!list) return Py_DECREF(v), nullptr;
        PyList_SET_ITEM(list, 0, v);
        return list;
    }
    PyObject* list_to_python(List& l) const { return list_of_values(r, f, *l); }
};

// A record register's values: the record's bytes. Records are converted
// before the lock (their attribute getters are Python code) and made into
// Python objects after it.
struct RecordValues {
    ClassContext& c;
    const Register& r;
    // kind and w are derived from r, so they must stay declared after it.
    const servo::RecordKind& kind = *r.record;
    const std::size_t w = servo::width(r);
    using One = std::array<std::uint8_t, servo::kMaxRecordWidth>;
    using List = RecordBytes;

    bool from_python(PyObject* o, One& out, ErrorFrom& from) const {
        return record_from_python(c, kind, o, out.data(), &from);
    }
    void reserve(List& l, std::size_t n) const { l->reserve(n * w); }
    // Records sit back to back, so entry i starts at byte i * w. The slot is grown first and then
    // filled in place by the conversion.
    bool append(PyObject* item, List& l) const {
        const std::size_t at = l->size();
        l->resize(at + w);
        return record_from_python(c, kind, item, l->data() + at);
    }
    bus::OperationError write(servo::Controller& ctl, std::uint8_t id, const One& v, bus::Scratch& s) const {
        // Only the first w bytes of the fixed-size array are sent.
        return ctl.write_record(r, id, std::span(v.data(), w), s);
    }
    bus::OperationError read(servo::Controller& ctl, std::uint8_t id, One& v, bus::Scratch& s) const {
        return ctl.read_record(r, id, v.data(), s);
    }
    bus::OperationError sync_write(servo::Controller& ctl, std::span<const std::uint8_t> ids, List& l,
                                   bus::Scratch& s) const {
        return ctl.sync_write_records(r, ids, *l, s);
    }
    bus::OperationError sync_read(servo::Controller& ctl, std::span<const std::uint8_t> ids, List& l,
                                  bus::Scratch& s) const {
        return ctl.sync_read_records(r, ids, *l, s);
    }
    PyObject* one_to_python(const One& v) const { return record_list(c, kind, std::span(v.data(), w)); }
    PyObject* list_to_python(List& l) const { return record_list(c, kind, *l); }
};

JOINTBUS_HOT
PyObject* register_call(ClassContext& c, const Register& r, Family f, PyObject* self, PyObject* const* args,
                        Py_ssize_t nargsf, PyObject* kwnames) {
    // Plain-register entry: binds r and f to PlainValues and runs the shared steps.
    PlainValues v{r, f};
    return register_call_with(c, r, f, v, self, args, nargsf, kwnames);
}

PyObject* record_call(ClassContext& c, const Register& r, Family f, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargsf, PyObject* kwnames) {
    RecordValues v{c, r};
    return register_call_with(c, r, f, v, self, args, nargsf, kwnames);
}

// 1 if `o` is a mapping (a collections.abc.Mapping, registered or
// inherited), 0 if not, -1 with an exception set.
int is_mapping(PyObject* o) {
    Ref abc(PyImport_ImportModule("collections.abc"));
    if (!abc) return -1;
    Ref mapping(PyObject_GetAttrString(abc.get(), "Mapping"));
    if (!mapping) return -1;
    return PyObject_IsInstance(o, mapping.get());
}

// One entry of sync_write_raw_data's `data`: bytes, bytearray or a sequence
// of integers 0..255; never a str, which would be taken character by
// character.
bool append_entry(PyObject* item, bus::ByteList& out) {
    if (PyBytes_Check(item)) {
        out.push_back({reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(item)),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(item))});
        return true;
    }
    if (PyByteArray_Check(item)) {
        out.push_back({reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(item)),
                       static_cast<std::size_t>(PyByteArray_GET_SIZE(item))});
        return true;
    }
    if (PyUnicode_Check(item)) {
        PyErr_SetString(PyExc_TypeError, "'str' object cannot be used as a sequence of bytes");
        return false;
    }
    // Only a sequence: a set or dict would go out in hash order, an iterator
    // would be used up, and any mapping would send its keys (a mapping class
    // with __getitem__ passes the sequence check).
    if (!PyList_CheckExact(item) && !PyTuple_CheckExact(item)) {
        // PySequence_Check being false is refused outright (refused = 1). An exact list or tuple
        // skips this check and the import.
        const int refused = PySequence_Check(item) ? is_mapping(item) : 1;
        if (refused < 0) return false;
        if (refused) {
            PyErr_Format(PyExc_TypeError, "'%s' object is not a sequence", type_name(item));
            return false;
        }
    }
    // Each item is held while to_u8 runs, since __index__ may run Python code that changes a list;
    // the size is read again on every step.
    Ref seq(PySequence_Fast(item, "expected bytes, bytearray or a sequence of integers"));
    if (!seq) return false;
    std::vector<std::uint8_t> bytes;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* b = PySequence_Fast_GET_ITEM(seq.get(), i);
        Py_INCREF(b);
        std::uint8_t v;
        const bool ok = to_u8(b, v);
        Py_DECREF(b);
        if (!ok) return false;
        bytes.push_back(v);
    }
    out.push_back(bytes);
    return true;
}

// Each reply becomes one bytes object, in reply order. On failure the Ref frees the partly built
// list.
PyObject* bytes_list(const bus::ByteList& replies) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(replies.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        PyObject* b = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(replies[i].data()),
                                                static_cast<Py_ssize_t>(replies[i].size()));
        if (!b) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), b);
    }
    return list.release();
}

PyObject* fixed_call(ClassContext& c, Fixed which, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames) {
    // Built once, on the first call to any fixed method; it is indexed by the numeric value of
    // Fixed.
    static const std::vector<servo::MethodInfo> infos = [] {
        std::vector<servo::MethodInfo> v;
        for (int i = 0; i < servo::kFixedMethods; ++i) v.push_back(servo::fixed_method(static_cast<Fixed>(i)));
        return v;
    }();
    const servo::MethodInfo& info = infos[static_cast<int>(which)];
    const char* names[3];
    for (std::size_t i = 0; i < info.params.size(); ++i) names[i] = info.params[i].name;
    const int count = static_cast<int>(info.params.size());
    // Only factory_reset has optional parameters, with just id required. An omitted flag leaves
    // its slot nullptr, so keep_id and keep_baud stay true. Every other fixed method requires all
    // of its parameters.
    const Params params{names, count, which == Fixed::FactoryReset ? 1 : count};
    const MethodName name{c.model->class_name, "", info.name.c_str()};
    PyObject* a[3];
    if (!match_fast(name, params, args, nargsf, kwnames, a)) return nullptr;
    if (!check_self(c, self)) return nullptr;
    servo::Controller& ctl = controller_of(self);
    bus::OperationError err;

    switch (which) {
        case Fixed::Ping:
        case Fixed::Reboot: {
            std::uint8_t id;
            if (!to_u8(a[0], id)) return name_param_error("id"), nullptr;
            bool answered = false;
            {
                std::lock_guard guard(lock_of(self));
                // with_handler supplies the handler; each operation runs against *ctl.port while
                // the mutex is held.
                err = ctl.with_handler([&](auto& h) {
                    return which == Fixed::Ping ? h.ping(*ctl.port, id, answered) : h.reboot(*ctl.port, id, answered);
                });
            }
            if (err) return raise_failure(err), nullptr;
            // Returns a Python bool from the answered flag set by the handler.
            return PyBool_FromLong(answered);
        }
        case Fixed::FactoryReset: {
            std::uint8_t id;
            bool keep_id = true, keep_baud = true;
            if (!to_u8(a[0], id)) return name_param_error("id"), nullptr;
            // The Python names conserve_id_only and conserve_id_and_baudrate map to keep_id and
            // keep_baud.
            if (a[1] && !to_bool(a[1], keep_id)) return name_param_error("conserve_id_only"), nullptr;
            if (a[2] && !to_bool(a[2], keep_baud)) return name_param_error("conserve_id_and_baudrate"), nullptr;
            {
                std::lock_guard guard(lock_of(self));
                err = ctl.with_handler([&](auto& h) { return h.factory_reset(*ctl.port, id, keep_id, keep_baud); });
            }
            if (err) return raise_failure(err), nullptr;
            Py_RETURN_NONE;
        }
        case Fixed::ReadRawData: {
            std::uint8_t id, addr, length;
            if (!to_u8(a[0], id)) return name_param_error("id"), nullptr;
            if (!to_u8(a[1], addr)) return name_param_error("addr"), nullptr;
            if (!to_u8(a[2], length)) return name_param_error("length"), nullptr;
            std::vector<std::uint8_t> reply;
            {
                std::lock_guard guard(lock_of(self));
                err = ctl.with_handler([&](auto& h) { return h.read(*ctl.port, id, addr, length, reply); });
            }
            if (err) return raise_failure(err), nullptr;
            // The raw reply is returned as a list of ints, one per byte.
            Ref list(PyList_New(static_cast<Py_ssize_t>(reply.size())));
            if (!list) return nullptr;
            for (std::size_t i = 0; i < reply.size(); ++i)
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyLong_FromLong(reply[i]));
            return list.release();
        }
        case Fixed::WriteRawData: {
            std::uint8_t id, addr;
            if (!to_u8(a[0], id)) return name_param_error("id"), nullptr;
            if (!to_u8(a[1], addr)) return name_param_error("addr"), nullptr;
            if (!check_list(a[2])) return name_param_error("data"), nullptr;
            std::vector<std::uint8_t> data;
            if (!to_u8_list(a[2], data)) return nullptr;
            {
                std::lock_guard guard(lock_of(self));
                err = ctl.with_handler([&](auto& h) { return h.write(*ctl.port, id, addr, data); });
            }
            if (err) return raise_failure(err), nullptr;
            Py_RETURN_NONE;
        }
        case Fixed::SyncReadRawData: {
            std::uint8_t addr, length;
            if (!check_list(a[0])) return name_param_error("ids"), nullptr;
            if (!to_u8(a[1], addr)) return name_param_error("addr"), nullptr;
            if (!to_u8(a[2], length)) return name_param_error("length"), nullptr;
            std::vector<std::uint8_t> ids;
            // Errors are reported in this order: the list type checks and scalar conversions
            // first, then the list elements.
            if (!ids_from(a[0], ids)) return nullptr;
            bus::ByteList replies;
            {
                std::lock_guard guard(lock_of(self));
                err = ctl.with_handler([&](auto& h) { return h.sync_read(*ctl.port, ids, addr, length, replies); });
            }
            if (err) return raise_failure(err), nullptr;
            return bytes_list(replies);
        }
        case Fixed::SyncWriteRawData: {
            std::uint8_t addr;
            if (!check_list(a[0])) return name_param_error("ids"), nullptr;
            if (!to_u8(a[1], addr)) return name_param_error("addr"), nullptr;
            if (!check_list(a[2])) return name_param_error("data"), nullptr;
            std::vector<std::uint8_t> ids;
            if (!ids_from(a[0], ids)) return nullptr;
            bus::ByteList data;
            // Each entry must be bytes, bytearray or a sequence of ints, as checked by
            // append_entry.
            if (!for_each_item(a[2], [&](PyObject* item) { return append_entry(item, data); })) return nullptr;
            {
                std::lock_guard guard(lock_of(self));
                err = ctl.with_handler([&](auto& h) { return h.sync_write(*ctl.port, ids, addr, data); });
            }
            if (err) return raise_failure(err), nullptr;
            Py_RETURN_NONE;
        }
    }
    // Reached only for a value of which that no case above handles.
    Py_RETURN_NONE;
}

// mant * 10^9 is below 2^54, but 128 bits let the shift and its remainder mask reach up to 119
// bits.
__extension__ typedef unsigned __int128 u128;

// f32 seconds to a duration rounded to the nearest nanosecond, ties to
// even, computed exactly from the float's mantissa and exponent.
bool seconds_to_duration(float secs, io::Duration& out) {
    // NaN is tested first because every comparison with NaN is false. Negative infinity is caught
    // by the next test.
    if (std::isnan(secs) || secs == std::numeric_limits<float>::infinity()) {
        raise_panic("cannot convert float seconds to Duration: value is either too big or NaN");
        return false;
    }
    if (secs < 0) {
        raise_panic("cannot convert float seconds to Duration: value is negative");
        return false;
    }
    // At or above 2^64 seconds the result would overflow. Below it, shift is at most 39 and mant
    // is under 2^24, so mant << shift fits in 64 bits.
    if (secs >= 18446744073709551616.0f) {
        raise_panic("cannot convert float seconds to Duration: value is either too big or NaN");
        return false;
    }
    int exp;
    // For 0 this gives frac 0 and exp 0, so mant is 0 and the result is {0, 0}.
    const float frac = std::frexp(secs, &exp);  // secs = frac * 2^exp, frac in [0.5, 1)
    const auto mant = static_cast<std::uint64_t>(std::ldexp(frac, 24));  // exact: 24-bit mantissa
    const int shift = exp - 24;                                            // secs = mant * 2^shift
    if (shift >= 0) {
        out = {mant << shift, 0};
        return true;
    }
    // For example, 0.5f gives mant 8388608 and s 24, so nanos = 8388608e9 >> 24 = 500000000 with
    // no remainder. 0.1f gives mant 13421773 and s 27, so nanos = 100000001 with remainder below
    // half.
    const u128 scaled = static_cast<u128>(mant) * 1'000'000'000u;
    const int s = -shift;
    u128 nanos;
    // Below 2^-96 seconds the result is 0 ns. The guard also keeps the shift and the mask under
    // 128 bits.
    if (s >= 120) {
        nanos = 0;
    } else {
        nanos = scaled >> s;
        const u128 rem = scaled & ((static_cast<u128>(1) << s) - 1);
        const u128 half = static_cast<u128>(1) << (s - 1);
        // Rounds up past half; an exact half rounds up only when nanos is odd, giving ties to
        // even.
        if (rem > half || (rem == half && (nanos & 1))) ++nanos;
    }
    out = {static_cast<std::uint64_t>(nanos / 1'000'000'000u), static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
    return true;
}

// The explicit destructor calls match the placement news in construct. The type reference is
// dropped after tp_free, because instances of a heap type hold a reference to it.
void dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<ControllerObject*>(self);
    // Lock, scratch and controller are made together; an instance that was
    // never constructed has none of them.
    if (obj->controller) {
        delete obj->controller;  // closes the port, releasing the device
        obj->scratch.~Scratch();
        obj->lock.~mutex();
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

JOINTBUS_HOT
PyObject* call_register(ClassContext& c, const Register& r, Family f, PyObject* self, PyObject* const* args,
                        Py_ssize_t nargsf, PyObject* kwnames) {
    try {
        // No C++ exception crosses into the interpreter; panic_from_current_exception turns it
        // into the Python result.
        return register_call(c, r, f, self, args, nargsf, kwnames);
    } catch (...) {
        return panic_from_current_exception();
    }
}

PyObject* call_record(ClassContext& c, const Register& r, Family f, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargsf, PyObject* kwnames) {
    try {
        return record_call(c, r, f, self, args, nargsf, kwnames);
    } catch (...) {
        return panic_from_current_exception();
    }
}

PyObject* call_fixed(ClassContext& c, Fixed which, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames) {
    try {
        return fixed_call(c, which, self, args, nargsf, kwnames);
    } catch (...) {
        return panic_from_current_exception();
    }
}

// All three arguments are required and are checked in this order: serial_port as a str, its UTF-8
// form, baudrate as a u32, timeout as an f32, then the timeout as a duration. Only after that is
// the port opened and the object allocated.
PyObject* construct(ClassContext& c, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    try {
        const MethodName name{c.model->class_name, "", "__new__"};
        PyObject* a[3];
        if (!match_tuple(name, Params{kCtorNames, 3, 3}, args, kwargs, a)) return nullptr;
        if (!check_str(a[0])) return name_param_error("serial_port"), nullptr;
        Py_ssize_t path_len = 0;
        const char* path = PyUnicode_AsUTF8AndSize(a[0], &path_len);
        // PyUnicode_AsUTF8AndSize can fail, for example on a lone surrogate; that error is then
        // wrapped with the parameter name.
        if (!path) return name_param_error("serial_port"), nullptr;
        std::uint32_t baud;
        if (!to_u32(a[1], baud)) return name_param_error("baudrate"), nullptr;
        float secs;
        if (!to_f32(a[2], secs)) return name_param_error("timeout"), nullptr;
        io::Duration timeout;
        if (!seconds_to_duration(secs, timeout)) return nullptr;

        std::unique_ptr<io::SerialPort> port;
        if (io::IoError e = io::SerialPort::open(path, static_cast<std::size_t>(path_len), baud, timeout, port)) {
            // A failure to open the port raises OSError with the port error's text.
            PyErr_SetString(PyExc_OSError, e.text());
            return nullptr;
        }
        // The controller takes ownership of the port.
        auto controller = std::make_unique<servo::Controller>(c.model->bus, std::move(port));
        PyObject* self = type->tp_alloc(type, 0);
        if (!self) return nullptr;  // the controller, and with it the port, goes away here
        auto* obj = reinterpret_cast<ControllerObject*>(self);
        // The lock and scratch are built before controller is set, so dealloc, which tests only
        // controller, never destroys members that were not constructed.
        new (&obj->lock) std::mutex();
        new (&obj->scratch) bus::Scratch();
        obj->controller = controller.release();
        return self;
    } catch (...) {
        return panic_from_current_exception();
    }
}

PyObject* build_class(ClassContext& c, const FamilyTable* register_stubs, const FastMethod* fixed_stubs,
                      newfunc tp_new) {
    // Method tables and texts must outlive the class: they are built once
    // per class and kept for the life of the process.
    static std::deque<std::string> texts;
    // Deques never move their elements when one is added at the end, so the c_str() pointers and
    // defs.data() handed to CPython stay valid as later classes are added.
    static std::deque<std::vector<PyMethodDef>> tables;
    const servo::Model& m = *c.model;
    std::vector<PyMethodDef>& defs = tables.emplace_back();
    for (const servo::MethodInfo& info : servo::class_methods(m)) {
        const char* name = texts.emplace_back(info.name).c_str();
        const char* doc = texts.emplace_back(info.doc).c_str();
        // A register method's stub is picked by register index and family, a fixed method's stub
        // by its Fixed value.
        FastMethod fn = info.is_register ? register_stubs[info.reg][static_cast<int>(info.family)]
                                         : fixed_stubs[static_cast<int>(info.fixed)];
        // METH_FASTCALL | METH_KEYWORDS makes CPython call the stub with the vectorcall layout
        // that match_fast reads. The function pointer is cast through void(*)().
        defs.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                        METH_FASTCALL | METH_KEYWORDS, doc});
    }
    defs.push_back({nullptr, nullptr, 0, nullptr});
    // The "builtins." prefix makes the type's __module__ "builtins", and type_name strips it from
    // messages.
    const std::string& qualified = texts.emplace_back(std::string("builtins.") + m.class_name);
    const std::string& doc = texts.emplace_back(servo::class_doc(m));
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {Py_tp_methods, defs.data()},
        {Py_tp_doc, const_cast<char*>(doc.c_str())},
        {0, nullptr},
    };
    // Not a base type, so it cannot be subclassed; not marked immutable, so
    // attributes of the class object itself may be set from Python.
    PyType_Spec spec{qualified.c_str(), static_cast<int>(sizeof(ControllerObject)), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    // c.type is set only when the class was created; check_self compares instances against it.
    if (type) c.type = reinterpret_cast<PyTypeObject*>(type);
    return type;
}

}  // namespace jointbus::py
