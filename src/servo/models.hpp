// Every controller class of the module, in the module's order: the one list
// that the module's classes, its __all__ and the type stubs come from. A new
// model is its table header and one entry here.
#pragma once

#include "servo/dynamixel/ax.hpp"
#include "servo/dynamixel/mx.hpp"
#include "servo/dynamixel/xl330.hpp"
#include "servo/feetech/sts.hpp"
#include "servo/model.hpp"

namespace jointbus::servo {

inline constexpr const Model* kModels[] = {
    &ax::kModel,
    &mx::kModel,
    &xl330::kModel,
    &sm40bl::kModel,
    &sts3025bl::kModel,
    &sts3215::kModel,
};

}  // namespace jointbus::servo
