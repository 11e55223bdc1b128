// Tarvo3d Brisa (the three-motor Tarvo actuator on the Brisa board,
// Dynamixel protocol 1.0): register table. The two-motor board's registers
// at the same numbers, each one motor wider, and the index sensor.
// Addresses are register numbers (see brisa.hpp); values pass unscaled.
#pragma once

#include "servo/model.hpp"
#include "servo/tarvo/brisa.hpp"

namespace jointbus::servo::tarvo3d_brisa {

using enum RawType;
using enum Access;

// Record kinds in the stubs are stub-only names: the module has no such attributes.
inline constexpr brisa::Board<3> kBoard{
    {"top", "middle", "bottom"},
    "_Tarvo3dBrisaPid",
    "_Tarvo3dBrisaMotorF32",
    "_Tarvo3dBrisaMotorI16",
    "_Tarvo3dBrisaMotorBool",
    "_Tarvo3dBrisaMotorU8",
    "_Tarvo3dBrisaMotorPid",
    "_Tarvo3dBrisaFullState",
};
using K = brisa::Kinds<kBoard>;

inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 6, U8, R},
    {"id", 7, U8, RW},
    record_register("velocity_limit", 10, K::f32, RW),
    record_register("velocity_limit_max", 12, K::f32, RW),
    record_register("torque_flux_limit", 14, K::f32, RW),
    record_register("torque_flux_limit_max", 16, K::f32, RW),
    record_register("uq_ud_limit", 18, K::i16, RW),
    record_register("flux_pid", 20, K::pids, RW),
    record_register("torque_pid", 24, K::pids, RW),
    record_register("velocity_pid", 28, K::pids, RW),
    record_register("position_pid", 32, K::pids, RW),
    record_register("torque_enable", 40, K::flag, RW),
    record_register("current_position", 50, K::f32, R),
    record_register("current_velocity", 51, K::f32, R),
    record_register("current_torque", 52, K::f32, R),
    {"board_state", 80, U8, RW},
    record_register("axis_sensor", 90, K::f32, R),
    record_register("index_sensor", 99, K::u8, R),
    record_register("full_state", 100, K::full_state, R),
};

inline constexpr Model kModel{"Tarvo3dBrisaPyController", Bus::DynamixelV1, kRegisters, "src/servo/tarvo/tarvo3d_brisa",
                              47};

}  // namespace jointbus::servo::tarvo3d_brisa
