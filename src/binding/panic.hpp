// The panic exception: raised when native code hits a broken invariant (and
// for the two unusable-time-out refusals of the constructor). It derives
// from BaseException so that `except Exception` does not swallow it.
#pragma once

#include <string>

#include "binding/py.hpp"

namespace jointbus::py {

PyObject* panic_type();  // borrowed; created on first use
// Writes the failure report to stderr and sets the panic exception.
void raise_panic(const std::string& message);
// For use in a catch block: turns the in-flight C++ exception into a panic.
PyObject* panic_from_current_exception();

}  // namespace jointbus::py
