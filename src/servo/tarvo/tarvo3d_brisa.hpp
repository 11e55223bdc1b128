// Tarvo3d Brisa (the three-motor Tarvo actuator on the Brisa board,
// Dynamixel protocol 1.0): the Brisa register map (brisa.hpp) on three
// motors, each per-motor register one motor wider than on the Tarvo2d, and
// the index sensor. Values pass unscaled, in the board's own units.
#pragma once

#include "servo/model.hpp"
#include "servo/tarvo/brisa.hpp"

namespace jointbus::servo::tarvo3d_brisa {

// Motors, index sensor, then the stub names of the record kinds: stub-only
// names, as the module has no such attributes.
inline constexpr brisa::Board<3> kBoard{
    {"top", "middle", "bottom"},
    true,
    "_Tarvo3dBrisaPid",
    "_Tarvo3dBrisaMotorF32",
    "_Tarvo3dBrisaMotorI16",
    "_Tarvo3dBrisaMotorBool",
    "_Tarvo3dBrisaMotorU8",
    "_Tarvo3dBrisaMotorPid",
    "_Tarvo3dBrisaFullState",
};

inline constexpr Model kModel{"Tarvo3dBrisaPyController", Bus::DynamixelV1, brisa::Map<kBoard>::registers,
                              "src/servo/tarvo/tarvo3d_brisa", 47};

}  // namespace jointbus::servo::tarvo3d_brisa
