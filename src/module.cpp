// The module entry: multi-phase initialisation with one exec slot, which
// installs the logging bridge and adds the controller classes in a fixed
// order, each also listed in __all__.
#include "binding/controller.hpp"
#include "binding/logging.hpp"
#include "binding/panic.hpp"
#include "binding/py.hpp"
#include "binding/classes.hpp"

namespace jointbus::py {

namespace {

// Fetches the class through `get`, lists `name` in the module's `__all__` (made as an empty list
// when the attribute is missing, and refused when it is not a list), then binds the class under
// `name`. Returns false with a Python exception set.
bool add_class(PyObject* module, const char* name, PyObject* (*get)()) {
    Ref cls(get());
    if (!cls) return false;
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing attribute is repaired; any other failure of the lookup is passed back
        // unchanged.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = Ref(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "'__all__' is not an instance of 'list'");
        return false;
    }
    Ref text(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) {
        PyErr_Clear();
        raise_panic("could not append __name__ to __all__");
        return false;
    }
    return PyObject_SetAttrString(module, name, cls.get()) == 0;
}

// The exec slot: it installs the logging bridge before any class is added, then adds the classes
// in the order `controller_classes()` gives them. It returns -1 at the first failure, leaving
// earlier classes in place.
int exec_module(PyObject* module) {
    if (!module) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return -1;
    }
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'", Py_TYPE(module)->tp_name);
        return -1;
    }
    // Any C++ exception from the bridge or a class getter is turned into a Python panic here, so
    // none crosses into the interpreter.
    try {
        if (!install_logging_bridge()) return -1;
        for (const ClassEntry& entry : controller_classes())
            if (!add_class(module, entry.name, entry.get)) return -1;
        return 0;
    } catch (...) {
        panic_from_current_exception();
        return -1;
    }
}

// Only one exec slot; the zero entry ends the array.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// A state size of 0, no method table and an empty docstring.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "jointbus", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace jointbus::py

// Gives back the definition rather than a module, so Python creates the module and then runs
// `exec_module` on it.
PyMODINIT_FUNC PyInit_jointbus() { return PyModuleDef_Init(&jointbus::py::kModule); }
