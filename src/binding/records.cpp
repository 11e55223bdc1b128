/*
 * Converts record register bytes to and from Python values for each controller class. Opaque kinds
 * get an uninstantiable type whose instances carry the bytes right after the object header. Other
 * kinds become dicts keyed by interned field names, and are read back from any object by
 * attribute. record_entry keeps, per kind, either that type or those keys in the ClassContext,
 * building it on first use for every public function here.
 */
#include "binding/records.hpp"

#include <cstring>
#include <deque>
#include <string>

#include "binding/args.hpp"
#include "binding/controller.hpp"
#include "binding/values.hpp"
#include "servo/codecs.hpp"

namespace jointbus::py {

namespace {

using servo::Field;
using servo::RecordForm;
using servo::RecordKind;

// An opaque record object is the object header followed by the record's bytes.
std::uint8_t* payload(PyObject* o) { return reinterpret_cast<std::uint8_t*>(o) + sizeof(PyObject); }

// The builtins. prefix makes the type's module builtins and its name k.name; the basic size leaves
// exactly width(k) bytes after the header for payload().
PyTypeObject* make_class(const RecordKind& k) {
    // The type keeps pointing at its name: names live for the process.
    static std::deque<std::string> names;
    // A deque keeps earlier strings in place as it grows, so the c_str() held by each earlier type
    // stays valid.
    const std::string& qualified = names.emplace_back(std::string("builtins.") + k.name);
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(k.doc)},
        {0, nullptr},
    };
    // Not instantiable, not a base type and without copy support: Python
    // can hold these values and hand them back, never make one.
    PyType_Spec spec{qualified.c_str(), static_cast<int>(sizeof(PyObject) + servo::width(k)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

// Replaces the current exception with "failed to extract field R.f", whose
// cause is the replaced one.
void field_error(const RecordKind& k, const Field& f) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The old error is normalized into an instance that can serve as the new error's cause, and
    // gets back the traceback that PyErr_Fetch split off.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) PyException_SetTraceback(value, tb);
    PyErr_Format(PyExc_TypeError, "failed to extract field %s.%s", k.name, f.name);
    PyObject *ntype, *nvalue, *ntb;
    PyErr_Fetch(&ntype, &nvalue, &ntb);
    PyErr_NormalizeException(&ntype, &nvalue, &ntb);
    // SetContext and SetCause each steal a reference, so value needs one extra; the fetched type
    // and traceback are released at the end.
    Py_INCREF(value);
    PyException_SetContext(nvalue, value);
    PyException_SetCause(nvalue, value);
    PyErr_Restore(ntype, nvalue, ntb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
}

}  // namespace

namespace {

// This class's entry for the kind, made on first use; nullptr with an
// exception if it cannot be made.
const ClassContext::RecordClass* record_entry(ClassContext& c, const RecordKind& k) {
    // Kinds are matched by address, not by name.
    for (const ClassContext::RecordClass& rc : c.record_classes)
        if (rc.kind == &k) return &rc;
    ClassContext::RecordClass rc{&k, nullptr, {}};
    if (k.form == RecordForm::Opaque) {
        rc.type = make_class(k);
        if (!rc.type) return nullptr;
    } else {
        for (const Field& f : k.fields) {
            PyObject* key = PyUnicode_InternFromString(f.name);
            // The keys interned so far are released and nothing is cached, so a later call starts
            // over.
            if (!key) {
                for (PyObject* done : rc.keys) Py_DECREF(done);
                return nullptr;
            }
            rc.keys.push_back(key);
        }
    }
    return &c.record_classes.emplace_back(std::move(rc));
}

}  // namespace

PyTypeObject* record_class(ClassContext& c, const RecordKind& k) {
    const ClassContext::RecordClass* rc = record_entry(c, k);
    return rc ? rc->type : nullptr;
}

bool record_from_python(ClassContext& c, const RecordKind& k, PyObject* o, std::uint8_t* out, ErrorFrom* from) {
    if (k.form == RecordForm::Opaque) {
        PyTypeObject* type = record_class(c, k);
        if (!type) return false;
        if (Py_TYPE(o) != type) {
            type_mismatch(o, k.name);
            return false;
        }
        std::memcpy(out, payload(o), servo::width(k));
        return true;
    }
    const ClassContext::RecordClass* rc = record_entry(c, k);
    if (!rc) return false;
    // Fields lie back to back in declaration order, and out advances by each field's width, so a
    // nested record fills its width(f) bytes at the current position.
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const Field& f = k.fields[i];
        Ref v(PyObject_GetAttr(o, rc->keys[i]));
        if (!v) return false;
        bool ok;
        if (f.record) {
            // A nested failure is wrapped again, which chains errors, e.g. "failed to extract
            // field Outer.inner" caused by "failed to extract field Inner.x".
            ok = record_from_python(c, *f.record, v.get(), out);
        } else {
            std::int64_t raw;
            ok = scalar_to_raw(f.raw, f.codec, false, v.get(), raw);
            if (ok) servo::put_raw(out, f.raw, raw);
        }
        if (!ok) {
            field_error(k, f);
            if (from) *from = ErrorFrom::RecordField;
            return false;
        }
        out += servo::width(f);
    }
    return true;
}

PyObject* record_to_python(ClassContext& c, const RecordKind& k, const std::uint8_t* in) {
    if (k.form == RecordForm::Opaque) {
        PyTypeObject* type = record_class(c, k);
        if (!type) return nullptr;
        PyObject* o = type->tp_alloc(type, 0);
        if (o) std::memcpy(payload(o), in, servo::width(k));
        return o;
    }
    const ClassContext::RecordClass* rc = record_entry(c, k);
    if (!rc) return nullptr;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < k.fields.size(); ++i) {
        const Field& f = k.fields[i];
        Ref v(f.record ? record_to_python(c, *f.record, in)
                       : raw_to_scalar(f.raw, f.codec, false, servo::get_raw(in, f.raw)));
        if (!v || PyDict_SetItem(dict.get(), rc->keys[i], v.get()) < 0) return nullptr;
        in += servo::width(f);
    }
    return dict.release();
}

PyObject* record_list(ClassContext& c, const RecordKind& k, std::span<const std::uint8_t> bytes) {
    const std::size_t w = servo::width(k);
    // Bytes short of a whole record are ignored: with w = 6 and 20 bytes, n is 3 and the last 2
    // bytes go unused.
    const std::size_t n = bytes.size() / w;
    Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = record_to_python(c, k, bytes.data() + i * w);
        if (!v) return nullptr;
        // The list takes v's reference; if a later record fails, the Ref frees the list along with
        // the items set so far.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
}

}  // namespace jointbus::py
