// Argument matching and conversion at the Python boundary, in one place, so
// that every method raises the same errors with the same texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "binding/py.hpp"
#include "hot.hpp"

namespace jointbus::py {

// Names a method in error messages: "<cls>.<prefix><name>()".
struct MethodName {
    const char* cls;
    const char* prefix;
    const char* name;
    std::string full() const;
};

struct Params {
    const char* const* names;
    int count;
    int required;  // the first `required` have no default
};

// Vectorcall matching. On success out[i] holds the borrowed argument for
// parameter i, or nullptr for an omitted parameter that has a default.
bool match_fast(const MethodName& m, const Params& p, PyObject* const* args, Py_ssize_t nargsf,
                PyObject* kwnames, PyObject** out);
// The same for the constructor's (tuple, dict) calling convention.
bool match_tuple(const MethodName& m, const Params& p, PyObject* args, PyObject* kwargs, PyObject** out);

// An exact int of at most one digit (every id, most register values), read
// in place: it cannot run Python code, and the general path costs more
// than the rest of a conversion. False for anything else.
inline bool small_int(PyObject* o, long& v) {
    if (!PyLong_CheckExact(o)) return false;
    auto* l = reinterpret_cast<PyLongObject*>(o);
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(l)) return false;
    v = static_cast<long>(PyUnstable_Long_CompactValue(l));
#else
    const Py_ssize_t size = Py_SIZE(o);
    if (size < -1 || size > 1) return false;
    v = static_cast<long>(size) * static_cast<long>(l->ob_digit[0]);
#endif
    return true;
}

// Scalar conversions. Each sets a Python exception and returns false on
// failure. Integers go through __index__; floats are refused. The common
// cases (a small exact int, an exact float) are decided inline.
bool to_int(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out);
bool to_u8_slow(PyObject* o, std::uint8_t& out);
inline bool to_u8(PyObject* o, std::uint8_t& out) {
    long v;
    if (small_int(o, v) && v >= 0 && v <= 255) {
        out = static_cast<std::uint8_t>(v);
        return true;
    }
    return to_u8_slow(o, out);
}
bool to_u32(PyObject* o, std::uint32_t& out);
bool to_double_slow(PyObject* o, double& out);
inline bool to_double(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    return to_double_slow(o, out);
}
bool to_f32(PyObject* o, float& out);
bool to_bool(PyObject* o, bool& out);  // True, False or a NumPy bool scalar
bool check_list(PyObject* o);
bool check_str(PyObject* o);

// What raised the error of a failed conversion.
enum class ErrorFrom {
    Caller,       // the conversion itself, or the caller's own code it ran
    RecordField,  // a record's field: "failed to extract field R.f", whose cause is the field's error
};

// After a failed conversion of parameter `name`: a TypeError is raised again
// as "argument '<name>': <message>", with the caller's error as its cause;
// a record field's wrapper passes on its text and its own cause instead.
// Other exceptions pass unchanged.
bool name_param_error(const char* name, ErrorFrom from = ErrorFrom::Caller);

// Converts every element of a list, in order, holding a reference to each
// while its conversion runs (it may run Python code that mutates the list).
template <class F>
JOINTBUS_HOT
bool for_each_item(PyObject* list, F&& f) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        Py_INCREF(item);
        const bool ok = f(item);
        Py_DECREF(item);
        if (!ok) return false;
    }
    return true;
}

// Any vector of bytes: callers keep short lists on the stack.
template <class Vec>
JOINTBUS_HOT
bool to_u8_list(PyObject* list, Vec& out) {
    out.clear();
    out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    return for_each_item(list, [&](PyObject* item) {
        std::uint8_t v;
        if (!to_u8(item, v)) return false;
        out.push_back(v);
        return true;
    });
}

// A type's name as Python's own messages give it: its tp_name after the last
// dot, so a class made by PyType_FromSpec with a dotted name ("builtins.Pid")
// reads as its __name__.
inline const char* type_name(PyObject* o) {
    const char* full = Py_TYPE(o)->tp_name;
    const char* dot = std::strrchr(full, '.');
    return dot ? dot + 1 : full;
}

void type_mismatch(PyObject* o, const char* expected);  // "'<type>' object is not an instance of '<expected>'"

}  // namespace jointbus::py
