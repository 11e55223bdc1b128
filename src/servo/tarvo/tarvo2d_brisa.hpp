// Tarvo2d Brisa (the two-motor Tarvo actuator on the Brisa board, Dynamixel
// protocol 1.0): the Brisa register map (brisa.hpp) on two motors, without
// the index sensor. Values pass unscaled, in the board's own units.
#pragma once

#include "servo/model.hpp"
#include "servo/tarvo/brisa.hpp"

namespace jointbus::servo::tarvo2d_brisa {

// Motors, index sensor, then the stub names of the record kinds: stub-only
// names, as the module has no such attributes.
inline constexpr brisa::Board<2> kBoard{
    {"motor_a", "motor_b"},
    false,
    "_Tarvo2dBrisaPid",
    "_Tarvo2dBrisaMotorF32",
    "_Tarvo2dBrisaMotorI16",
    "_Tarvo2dBrisaMotorBool",
    "_Tarvo2dBrisaMotorU8",
    "_Tarvo2dBrisaMotorPid",
    "_Tarvo2dBrisaFullState",
};

inline constexpr Model kModel{"Tarvo2dBrisaPyController", Bus::DynamixelV1, brisa::Map<kBoard>::registers,
                              "src/servo/tarvo/tarvo2d_brisa", 34};

}  // namespace jointbus::servo::tarvo2d_brisa
