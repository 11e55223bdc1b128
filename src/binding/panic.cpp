/*
 * Turns native failures into a lazily created BaseException subclass, printing each message to
 * stderr first.
 */
#include "binding/panic.hpp"

#include <cstdio>
#include <exception>

namespace jointbus::py {

PyObject* panic_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "jointbus.PanicException", "Raised when jointbus hits a broken invariant.", PyExc_BaseException, nullptr);
    return type;
}

void raise_panic(const std::string& message) {
    std::fprintf(stderr, "jointbus panicked: %s\n", message.c_str());
    PyObject* type = panic_type();
    if (type) PyErr_SetString(type, message.c_str());
}

PyObject* panic_from_current_exception() {
    try {
        // Rethrows the in-flight exception, so call this only inside a catch block; it always
        // returns nullptr.
        throw;
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        raise_panic("unknown native failure");
    }
    return nullptr;
}

}  // namespace jointbus::py
