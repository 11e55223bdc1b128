// Every controller class of the module, in the module's order: the one list
// that the module's classes, its __all__ and the type stubs come from. A new
// model is its table header and one entry here.
#pragma once

#include "servo/dynamixel/xl330.hpp"
#include "servo/feetech/sts.hpp"
#include "servo/model.hpp"
#include "servo/tarvo/tarvo2d_brisa.hpp"
#include "servo/tarvo/tarvo2d_foc.hpp"
#include "servo/tarvo/tarvo3d_brisa.hpp"

namespace jointbus::servo {

inline constexpr const Model* kModels[] = {
    &xl330::kModel,
    &sm40bl::kModel,
    &sts3025bl::kModel,
    &sts3215::kModel,
    &tarvo2d_brisa::kModel,
    &tarvo2d_foc::kModel,
    &tarvo3d_brisa::kModel,
};

}  // namespace jointbus::servo
