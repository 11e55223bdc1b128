/*
 * Matches the arguments of a Python call to a method's named parameters and converts Python
 * objects to C++ scalars, raising errors worded like Python's own. match_fast (vectorcall layout)
 * and match_tuple (tuple and dict) share the same order: refuse too many positionals, copy the
 * positionals into out, place each keyword by name, then report any required slot still empty.
 * Integer conversions all end in to_int's range check. When a conversion fails, the caller passes
 * the error to name_param_error, which raises it again as a TypeError naming the parameter.
 */
#include "binding/args.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "hot.hpp"
#include "servo/codecs.hpp"

namespace jointbus::py {

// With cls "A", prefix "" and name "ping" this gives "A.ping()".
std::string MethodName::full() const { return std::string(cls) + "." + prefix + name + "()"; }

namespace {

// Always returns false, so callers can return its result directly. With required 1, count 3 and
// given 4 the text reads "takes from 1 to 3 positional arguments but 4 were given"; with no
// defaults the range collapses to a single count.
bool too_many(const MethodName& m, const Params& p, Py_ssize_t given) {
    std::string msg = m.full() + " takes ";
    if (p.required < p.count)
        msg += "from " + std::to_string(p.required) + " to " + std::to_string(p.count);
    else
        msg += std::to_string(p.count);
    msg += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

// Linear search over the parameter names. A key that is not a str never matches, so it is reported
// as an unexpected keyword.
int find_param(const Params& p, PyObject* key) {
    for (int i = 0; i < p.count; ++i)
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, p.names[i]) == 0) return i;
    return -1;
}

// Places one keyword argument; false with TypeError set on a clash.
bool place_keyword(const MethodName& m, const Params& p, PyObject* key, PyObject* value, PyObject** out) {
    const int i = find_param(p, key);
    if (i < 0) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", m.full().c_str(), key);
        return false;
    }
    // The slot is already filled, either by a positional argument or by an earlier keyword, so
    // this is a duplicate.
    if (out[i]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", m.full().c_str(), p.names[i]);
        return false;
    }
    out[i] = value;
    return true;
}

// Only the first `required` slots are checked; an empty optional slot stays nullptr, which tells
// the caller to use the default.
bool check_missing(const MethodName& m, const Params& p, PyObject** out) {
    std::vector<const char*> missing;
    for (int i = 0; i < p.required; ++i)
        if (!out[i]) missing.push_back(p.names[i]);
    if (missing.empty()) return true;
    std::string msg = m.full() + " missing " + std::to_string(missing.size()) + " required positional argument" +
                      (missing.size() == 1 ? "" : "s") + ": ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // Joins names as Python does: two give "'a' and 'b'", three give "'a', 'b', and 'c'".
        if (i > 0) msg += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        msg += std::string("'") + missing[i] + "'";
    }
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
}

}  // namespace

JOINTBUS_HOT
bool match_fast(const MethodName& m, const Params& p, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                PyObject** out) {
    // PyVectorcall_NARGS strips the offset flag from nargsf. The keyword values follow the
    // positionals in args, so keyword j is found at args[nargs + j].
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs > p.count) return too_many(m, p, nargs);
    // Every slot past the positionals is cleared, so place_keyword's duplicate check and
    // check_missing see nullptr for anything not given.
    for (int i = 0; i < p.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t j = 0; j < nkw; ++j)
            if (!place_keyword(m, p, PyTuple_GET_ITEM(kwnames, j), args[nargs + j], out)) return false;
    }
    return check_missing(m, p, out);
}

// Same steps as match_fast; out receives borrowed references from the tuple and the dict.
bool match_tuple(const MethodName& m, const Params& p, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > p.count) return too_many(m, p, nargs);
    for (int i = 0; i < p.count; ++i) out[i] = i < nargs ? PyTuple_GET_ITEM(args, i) : nullptr;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!place_keyword(m, p, key, value, out)) return false;
    }
    return check_missing(m, p, out);
}

void type_mismatch(PyObject* o, const char* expected) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name(o), expected);
}

// An exact small int is read in place by small_int. Anything else goes through PyLong_AsLong,
// where -1 plus a pending error marks failure, since -1 is also a valid value. A value too big for
// long raises OverflowError inside PyLong_AsLong itself.
JOINTBUS_HOT
bool to_int(PyObject* o, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    static_assert(sizeof(long) == 8, "the integer conversion assumes a 64-bit long");
    long v;
    if (!small_int(o, v)) {
        v = PyLong_AsLong(o);
        if (v == -1 && PyErr_Occurred()) return false;
    }
    // For example, to_u8_slow on 256 calls this with lo 0 and hi 255, so it raises OverflowError
    // here.
    if (v < lo || v > hi) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = v;
    return true;
}

bool to_u8_slow(PyObject* o, std::uint8_t& out) {
    std::int64_t v;
    if (!to_int(o, 0, 255, v)) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

bool to_u32(PyObject* o, std::uint32_t& out) {
    std::int64_t v;
    if (!to_int(o, 0, 4294967295LL, v)) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// A return of -1.0 with an error pending marks failure, since -1.0 is also a valid float.
bool to_double_slow(PyObject* o, double& out) {
    const double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) return false;
    out = d;
    return true;
}

bool to_f32(PyObject* o, float& out) {
    double d;
    if (!to_double(o, d)) return false;
    out = servo::round_to_f32(d);
    return true;
}

namespace {

// NumPy bool scalars, recognised by their type's module and name: NumPy is
// not a dependency.
bool is_numpy_bool(PyObject* o) {
    // A static type is accepted only under its full dotted name. A heap type named bare "bool_" or
    // "bool" is accepted only when its __module__ is the str "numpy".
    PyTypeObject* t = Py_TYPE(o);
    const char* tp = t->tp_name;
    if (std::strcmp(tp, "numpy.bool_") == 0 || std::strcmp(tp, "numpy.bool") == 0) return true;
    if (!(t->tp_flags & Py_TPFLAGS_HEAPTYPE) || (std::strcmp(tp, "bool_") != 0 && std::strcmp(tp, "bool") != 0))
        return false;
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
    // If __module__ cannot be read, the error is cleared and the object counts as not a NumPy
    // bool, so the caller raises its type mismatch instead.
    if (!module) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0;
}

}  // namespace

// Ints such as 0 and 1 are refused; only the two bool singletons and NumPy bool scalars pass.
// PyObject_IsTrue returning a negative value means an error is set.
bool to_bool(PyObject* o, bool& out) {
    if (o == Py_True || o == Py_False) {
        out = o == Py_True;
        return true;
    }
    if (is_numpy_bool(o)) {
        const int r = PyObject_IsTrue(o);
        if (r < 0) return false;
        out = r != 0;
        return true;
    }
    type_mismatch(o, "bool");
    return false;
}

bool check_list(PyObject* o) {
    if (PyList_Check(o)) return true;
    type_mismatch(o, "list");
    return false;
}

bool check_str(PyObject* o) {
    if (PyUnicode_Check(o)) return true;
    type_mismatch(o, "str");
    return false;
}

// Always returns false. Any exception other than TypeError stays pending unchanged. A TypeError is
// fetched, normalised and given back its traceback, then its str() becomes the new message. The
// new error's cause is the original error, or for RecordField the original's own cause (falling
// back to the original if it has none). If str() itself fails, its error is left pending.
bool name_param_error(const char* name, ErrorFrom from) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Ref text(value ? PyObject_Str(value) : nullptr);
    Ref cause(from == ErrorFrom::RecordField && value ? PyException_GetCause(value) : nullptr);
    if (!cause && value) {
        Py_INCREF(value);
        cause = Ref(value);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    if (!text) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
    if (cause) {
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        // PyException_SetCause steals the reference, which is why the Ref gives it up with
        // release().
        PyException_SetCause(value, cause.release());
        PyErr_Restore(type, value, tb);
    }
    return false;
}

}  // namespace jointbus::py
