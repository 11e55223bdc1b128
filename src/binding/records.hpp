// Records at the Python boundary: a record register's bytes to and from its
// Python form, by the fields of its kind (see servo::RecordKind).
#pragma once

#include <cstdint>
#include <span>

#include "binding/args.hpp"
#include "binding/py.hpp"
#include "servo/model.hpp"

namespace jointbus::py {

struct ClassContext;

// The class of an opaque kind for this controller class, made on first use
// and kept for the process; nullptr with an exception if it cannot be made.
PyTypeObject* record_class(ClassContext& c, const servo::RecordKind& k);

// A Python value into width(k) bytes at `out`. Runs Python code (attribute
// getters, __float__, __index__): call it before the controller lock. A
// field that does not convert raises TypeError "failed to extract field
// <record>.<field>" with the conversion's error as its cause; a missing
// attribute raises the lookup's own error. `from`, if given, is set to
// RecordField for the former and left as it is otherwise.
bool record_from_python(ClassContext& c, const servo::RecordKind& k, PyObject* o, std::uint8_t* out,
                        ErrorFrom* from = nullptr);

// width(k) bytes into a new Python value: a dict in field order, or an
// instance of the kind's class.
PyObject* record_to_python(ClassContext& c, const servo::RecordKind& k, const std::uint8_t* in);

// A list of the records held back to back in `bytes`.
PyObject* record_list(ClassContext& c, const servo::RecordKind& k, std::span<const std::uint8_t> bytes);

}  // namespace jointbus::py
