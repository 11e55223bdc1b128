// Every controller class of the module, in the module's order: the one list
// that the module's classes, its __all__ and the type stubs come from. A new
// model is its table header and one entry here.
#pragma once

#include "servo/dynamixel/ax.hpp"
#include "servo/dynamixel/mx.hpp"
#include "servo/dynamixel/xl320.hpp"
#include "servo/dynamixel/xl330.hpp"
#include "servo/dynamixel/xl430.hpp"
#include "servo/feetech/scs0009.hpp"
#include "servo/feetech/sts.hpp"
#include "servo/model.hpp"
#include "servo/tarvo/tarvo2d_brisa.hpp"
#include "servo/tarvo/tarvo2d_foc.hpp"
#include "servo/tarvo/tarvo3d_brisa.hpp"
#include "servo/tarvo/tarvo3d_foc.hpp"

namespace jointbus::servo {

inline constexpr const Model* kModels[] = {
    &ax::kModel,
    &mx::kModel,
    &xl320::kModel,
    &xl330::kModel,
    &xl430::kModel,
    &sm40bl::kModel,
    &sts3025bl::kModel,
    &sts3215::kModel,
    &feetech::scs0009::kModel,
    &tarvo2d_brisa::kModel,
    &tarvo2d_foc::kModel,
    &tarvo3d_brisa::kModel,
    &tarvo3d_foc::kModel,
};

}  // namespace jointbus::servo
