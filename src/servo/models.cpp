/*
 * Lists four of the models, the XL-330 and the three on the STS table, in that order.
 */
#include "servo/dynamixel/xl330.hpp"
#include "servo/feetech/sts.hpp"
#include "servo/methods.hpp"

namespace jointbus::servo {

std::vector<const Model*> all_models() { return {&xl330::kModel, &sm40bl::kModel, &sts3025bl::kModel, &sts3215::kModel}; }

}  // namespace jointbus::servo
