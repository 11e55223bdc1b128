// Tarvo2d Brisa (the two-motor Tarvo actuator on the Brisa board, Dynamixel
// protocol 1.0): register table. Addresses are register numbers (see
// brisa.hpp); values pass unscaled, in the board's own units.
#pragma once

#include "servo/model.hpp"
#include "servo/tarvo/brisa.hpp"

namespace jointbus::servo::tarvo2d_brisa {

using enum RawType;
using enum Access;

// Record kinds in the stubs are stub-only names: the module has no such attributes.
inline constexpr brisa::Board<2> kBoard{
    {"motor_a", "motor_b"},
    "_Tarvo2dBrisaPid",
    "_Tarvo2dBrisaMotorF32",
    "_Tarvo2dBrisaMotorI16",
    "_Tarvo2dBrisaMotorBool",
    "_Tarvo2dBrisaMotorU8",
    "_Tarvo2dBrisaMotorPid",
    "_Tarvo2dBrisaFullState",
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
    record_register("full_state", 100, K::full_state, R),
};

inline constexpr Model kModel{"Tarvo2dBrisaPyController", Bus::DynamixelV1, kRegisters, "src/servo/tarvo/tarvo2d_brisa",
                              34};

}  // namespace jointbus::servo::tarvo2d_brisa
