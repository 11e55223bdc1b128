/*
 * Hands the binding layer the Python class objects of the three models that share the STS table,
 * one function each.
 */
#include "binding/classes.hpp"
#include "binding/controller.hpp"
#include "servo/feetech/sts.hpp"

namespace jointbus::py {

PyObject* sts3215_class() { return ClassBinding<servo::sts3215::kModel>::get(); }
PyObject* sts3025bl_class() { return ClassBinding<servo::sts3025bl::kModel>::get(); }
PyObject* sm40bl_class() { return ClassBinding<servo::sm40bl::kModel>::get(); }

}  // namespace jointbus::py
