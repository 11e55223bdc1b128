/*
 * Returns the Python class object that ClassBinding builds from the XL-330 model.
 */
#include "binding/classes.hpp"
#include "binding/controller.hpp"
#include "servo/dynamixel/xl330.hpp"

namespace jointbus::py {

PyObject* xl330_class() { return ClassBinding<servo::xl330::kModel>::get(); }

}  // namespace jointbus::py
