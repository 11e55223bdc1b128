// Tarvo3d FOC (the three-motor Tarvo actuator on its FOC firmware, Dynamixel
// protocol 1.0): control table. Values are the firmware's own, without unit
// conversion; the PID sets and the per-disk triples cover the float
// registers that follow their address.
#pragma once

#include "servo/model.hpp"

namespace jointbus::servo::tarvo3d_foc {

using enum RawType;
using enum Access;

// This class's own gain sets: a Pid of another Tarvo class is not taken.
inline constexpr Field kGains[] = {{"p", F32}, {"i", F32}, {"d", F32}};
inline constexpr RecordKind kPid{"Pid", RecordForm::Opaque, kGains, "Pid", "_Tarvo3dFocPid", "Wrapper for PID gains."};

inline constexpr Field kDisks[] = {{"top", F32}, {"middle", F32}, {"bottom", F32}};
inline constexpr RecordKind kDiskValue{"DiskValue", RecordForm::Dict, kDisks, "DiskValue::<f32>", "_Tarvo3dFocDiskValue"};

inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 6, U8, R},
    {"id", 7, U8, RW},
    {"system_check", 8, U8, W},
    {"voltage_limit", 10, F32, RW},
    record_register("velocity_pid", 18, kPid, RW),
    {"velocity_p_gain", 18, F32, RW},
    {"velocity_i_gain", 22, F32, RW},
    {"velocity_d_gain", 26, F32, RW},
    {"velocity_out_ramp", 30, F32, RW},
    {"velocity_low_pass_filter", 34, F32, RW},
    record_register("angle_pid", 38, kPid, RW),
    {"angle_p_gain", 38, F32, RW},
    {"angle_i_gain", 42, F32, RW},
    {"angle_d_gain", 46, F32, RW},
    {"top_current_phase_a", 47, F32, R},
    {"angle_velocity_limit", 50, F32, RW},
    {"top_current_phase_b", 51, F32, R},
    {"top_dc_current", 55, F32, R},
    {"torque_enable", 58, U8, RW},
    record_register("goal_position", 59, kDiskValue, RW),
    {"top_goal_position", 59, F32, RW},
    {"middle_goal_position", 63, F32, RW},
    {"bottom_goal_position", 67, F32, RW},
    record_register("present_position", 71, kDiskValue, RW),
    {"top_present_position", 71, F32, RW},
    {"middle_present_position", 75, F32, RW},
    {"bottom_present_position", 79, F32, RW},
    {"motors_drivers_states", 159, U8, R},
    {"top_present_hall", 160, F32, R},
    {"middle_present_hall", 164, F32, R},
    {"bottom_present_hall", 168, F32, R},
};

inline constexpr Model kModel{"Tarvo3dFocPyController", Bus::DynamixelV1, kRegisters, "src/servo/tarvo/tarvo3d_foc", 47};

}  // namespace jointbus::servo::tarvo3d_foc
