/*
 * Keeps one process-wide logger behind an atomic pointer that can be set only once, and forwards
 * each emitted record to it. The Python bridge sends a record to
 * `logging.getLogger(target).log(level, message)` while holding the GIL. `install_logging_bridge`
 * imports `logging`, then tries to become that logger, and raises the panic exception if either
 * step fails.
 */
#include "binding/logging.hpp"

#include <atomic>

#include "binding/panic.hpp"
#include "binding/py.hpp"

namespace jointbus::log {

namespace {
std::atomic<Logger*> g_logger{nullptr};
}

bool set_logger(Logger* logger) {
    Logger* expected = nullptr;
    // The swap succeeds only while the pointer is still null, so the first logger installed stays,
    // and every later call returns false.
    return g_logger.compare_exchange_strong(expected, logger);
}

void emit(Level level, const char* target, const std::string& message) {
    // With no logger installed, the record is dropped.
    if (Logger* l = g_logger.load()) l->log(level, target, message);
}

}  // namespace jointbus::log

namespace jointbus::py {

namespace {

class PythonLogger final : public log::Logger {
public:
    explicit PythonLogger(PyObject* logging) : logging_(logging) {}

    void log(log::Level level, const char* target, const std::string& message) override {
        // Indexed by Level, whose values start at 1: Error gives 40 and Trace gives 5, matching
        // Python's numeric levels; slot 0 is never used.
        static constexpr int kPyLevels[] = {0, 40, 30, 20, 10, 5};
        PyGILState_STATE gil = PyGILState_Ensure();
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);  // a record never disturbs a pending exception
        Ref logger(PyObject_CallMethod(logging_, "getLogger", "s", target));
        if (logger) Ref(PyObject_CallMethod(logger.get(), "log", "is", kPyLevels[static_cast<int>(level)], message.c_str()));
        // Any error from getLogger or log is discarded, so logging never raises into the caller.
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        PyGILState_Release(gil);
    }

private:
    PyObject* logging_;  // strong reference, kept for the process
};

}  // namespace

bool install_logging_bridge() {
    PyObject* logging = PyImport_ImportModule("logging");
    if (!logging) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        // The panic text is the repr of the normalized exception, with a fixed fallback when no
        // repr can be made.
        Ref text(value ? PyObject_Repr(value) : nullptr);
        const char* what = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        PyErr_Clear();
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        raise_panic(std::string("Failed to initialize python logging: ") + (what ? what : "import of logging failed"));
        return false;
    }
    static PythonLogger* bridge = nullptr;
    auto* candidate = new PythonLogger(logging);
    // If another logger won, the candidate and its module reference are released before panicking.
    if (!log::set_logger(candidate)) {
        delete candidate;
        Py_DECREF(logging);
        raise_panic("attempted to set a logger after the logging system was already initialized");
        return false;
    }
    bridge = candidate;
    (void)bridge;
    return true;
}

}  // namespace jointbus::py
