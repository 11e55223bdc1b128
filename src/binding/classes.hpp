// The controller classes of the module, in the order the module adds them.
#pragma once

#include <span>

#include "binding/py.hpp"

namespace jointbus::py {

struct ClassEntry {
    const char* name;
    PyObject* (*get)();  // new reference to the class object, or nullptr with an exception
};

std::span<const ClassEntry> controller_classes();

}  // namespace jointbus::py
