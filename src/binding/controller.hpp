// Controller classes: the object layout, the shared code behind every
// method, and the template that turns a register table into a class.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/py.hpp"
#include "bus/scratch.hpp"
#include "servo/controller.hpp"
#include "servo/methods.hpp"
#include "servo/model.hpp"

namespace jointbus::py {

struct ControllerObject {
    PyObject_HEAD
    std::mutex lock;  // the controller lock: taken after argument conversion
    servo::Controller* controller;
    bus::Scratch scratch;  // frame buffers of the register methods, under the lock
};

// What the shared code needs to know about the class a call came through.
struct ClassContext {
    const servo::Model* model;
    PyTypeObject* type = nullptr;  // set once the class object exists
    // What each record kind of this class needs at the boundary, made on
    // first use and kept for the process: the class of an opaque kind
    // (another controller class's record of the same kind is not accepted),
    // the interned field names of a dict kind.
    struct RecordClass {
        const servo::RecordKind* kind;
        PyTypeObject* type;
        std::vector<PyObject*> keys;
    };
    // Entries never move (callers keep pointers), and the store is never
    // destroyed: static destructors run after the interpreter is gone, and
    // the Python objects it holds must stay reachable to the end.
    std::deque<RecordClass>& record_classes = *new std::deque<RecordClass>;
};

using FamilyTable = std::array<FastMethod, servo::kFamilies>;

PyObject* call_register(ClassContext& c, const servo::Register& r, servo::Family f, PyObject* self,
                        PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* call_record(ClassContext& c, const servo::Register& r, servo::Family f, PyObject* self,
                      PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames);
PyObject* call_fixed(ClassContext& c, servo::Fixed which, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                     PyObject* kwnames);
PyObject* construct(ClassContext& c, PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Builds the class object from the model's methods and the stub tables.
PyObject* build_class(ClassContext& c, const FamilyTable* register_stubs, const FastMethod* fixed_stubs,
                      newfunc tp_new);

// One instantiation per model. Each generated method is a few instructions
// that hand the register descriptor to the shared code above.
template <const servo::Model& M>
class ClassBinding {
public:
    // The class object, built on first request and kept for the process.
    static PyObject* get() {
        static PyObject* type = nullptr;
        if (!type) type = build_class(context(), kRegisterStubs.data(), kFixedStubs.data(), &tp_new);
        Py_XINCREF(type);
        return type;
    }

private:
    static ClassContext& context() {
        static ClassContext c{&M};
        return c;
    }

    template <std::size_t I, servo::Family F>
    static PyObject* register_method(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kw) {
        // Chosen here, so that the plain register path never tests for records.
        if constexpr (servo::is_record(M.registers[I]))
            return call_record(context(), M.registers[I], F, self, args, nargsf, kw);
        else
            return call_register(context(), M.registers[I], F, self, args, nargsf, kw);
    }

    template <servo::Fixed X>
    static PyObject* fixed_method(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kw) {
        return call_fixed(context(), X, self, args, nargsf, kw);
    }

    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        return construct(context(), type, args, kwargs);
    }

    template <std::size_t I, int F>
    static constexpr FastMethod stub_for() {
        constexpr auto family = static_cast<servo::Family>(F);
        if constexpr (servo::has_family(M.registers[I], family))
            return &register_method<I, family>;
        else
            return nullptr;
    }

    template <std::size_t I, int... F>
    static constexpr FamilyTable row(std::integer_sequence<int, F...>) {
        return {stub_for<I, F>()...};
    }

    template <std::size_t... I>
    static constexpr auto table(std::index_sequence<I...>) {
        return std::array<FamilyTable, sizeof...(I)>{row<I>(std::make_integer_sequence<int, servo::kFamilies>())...};
    }

    template <int... X>
    static constexpr auto fixed(std::integer_sequence<int, X...>) {
        return std::array<FastMethod, sizeof...(X)>{&fixed_method<static_cast<servo::Fixed>(X)>...};
    }

    static constexpr auto kRegisterStubs = table(std::make_index_sequence<M.registers.size()>());
    static constexpr auto kFixedStubs = fixed(std::make_integer_sequence<int, servo::kFixedMethods>());
};

}  // namespace jointbus::py
