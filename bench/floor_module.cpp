// The floor's transaction as the cheapest call Python can make into native
// code: a module function taking a descriptor, the instruction bytes and a
// bytearray sized to the reply. bench/run.py calls it once per transaction
// to price the call from Python itself, apart from anything the library does.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cerrno>
#include <cstdint>

#include "line.hpp"

namespace {

PyObject* open_line(PyObject*, PyObject* path) {
    const char* p = PyUnicode_AsUTF8(path);
    if (!p) return nullptr;
    const int fd = floor_line::open_line(p);
    if (fd < 0) return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    return PyLong_FromLong(fd);
}

// transact(fd, instruction: bytes, reply: bytearray) -> None
PyObject* transact(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 3 || !PyBytes_Check(args[1]) || !PyByteArray_Check(args[2])) {
        PyErr_SetString(PyExc_TypeError, "transact(fd: int, instruction: bytes, reply: bytearray)");
        return nullptr;
    }
    const long fd = PyLong_AsLong(args[0]);
    if (fd == -1 && PyErr_Occurred()) return nullptr;
    errno = 0;
    if (!floor_line::transact(static_cast<int>(fd), reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(args[1])),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(args[1])),
                              reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(args[2])),
                              static_cast<std::size_t>(PyByteArray_GET_SIZE(args[2])), true))
        return errno ? PyErr_SetFromErrno(PyExc_OSError) : (PyErr_SetString(PyExc_OSError, "no reply"), nullptr);
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&open_line)), METH_O,
     "open(path) -> fd: the line, set up as the library sets it up"},
    {"transact", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&transact)), METH_FASTCALL,
     "transact(fd, instruction, reply): query waiting bytes, write, then poll and read until reply is full"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "jointbus_bench_floor", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_jointbus_bench_floor() { return PyModule_Create(&module); }
