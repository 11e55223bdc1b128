// One scalar between Python and its raw register integer: a register's value
// or a record's field, by its raw type and codec. Inlined into each caller:
// it runs once per value of a sync write.
#pragma once

#include <cmath>
#include <cstdint>

#include "binding/args.hpp"
#include "binding/py.hpp"
#include "servo/codecs.hpp"
#include "servo/model.hpp"

namespace jointbus::py {

// `as_raw`: the raw_ methods of a converted register take the integer itself.
[[gnu::always_inline]] inline bool scalar_to_raw(servo::RawType t, servo::Codec codec, bool as_raw, PyObject* o,
                                                 std::int64_t& raw) {
    if (t == servo::RawType::F32) {
        double d;
        if (!to_double(o, d)) return false;
        raw = servo::double_to_raw_f32(d);
        return true;
    }
    if (as_raw || codec == servo::Codec::None) return to_int(o, servo::raw_min(t), servo::raw_max(t), raw);
    if (codec == servo::Codec::Bool) {
        bool b;
        if (!to_bool(o, b)) return false;
        raw = b ? 1 : 0;
        return true;
    }
    double d;
    if (!to_double(o, d)) return false;
    // Saturating NaN to 0 would send a servo to one end of its range.
    if (std::isnan(d)) {
        PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
        return false;
    }
    raw = servo::encode_float(codec, t, d);
    return true;
}

[[gnu::always_inline]] inline PyObject* raw_to_scalar(servo::RawType t, servo::Codec codec, bool as_raw,
                                                      std::int64_t raw) {
    if (t == servo::RawType::F32) return PyFloat_FromDouble(servo::raw_f32_to_double(raw));
    if (as_raw || codec == servo::Codec::None) return PyLong_FromLongLong(raw);
    if (codec == servo::Codec::Bool) return PyBool_FromLong(raw != 0);
    if (servo::user_kind(codec) == servo::UserKind::Int) return PyLong_FromLongLong(servo::decode_int(codec, raw));
    return PyFloat_FromDouble(servo::decode_float(codec, raw));
}

}  // namespace jointbus::py
