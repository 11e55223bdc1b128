#include "servo/dynamixel/xl330.hpp"
#include "servo/methods.hpp"

namespace jointbus::servo {

std::vector<const Model*> all_models() { return {&xl330::kModel}; }

}  // namespace jointbus::servo
