// Tarvo2d FOC (the two-motor Tarvo actuator on its FOC firmware, Dynamixel
// protocol 1.0): control table. Values are the firmware's own, without unit
// conversion; the PID sets and IMU vectors cover the float registers that
// follow their address.
#pragma once

#include "servo/model.hpp"

namespace jointbus::servo::tarvo2d_foc {

using enum RawType;
using enum Access;

// The gains are in the order p, i, d, which matches the addresses 18, 22 and 26 of the single
// velocity gains, each one F32 wide.
inline constexpr Field kGains[] = {{"p", F32}, {"i", F32}, {"d", F32}};
inline constexpr RecordKind kPid{"Pid", RecordForm::Opaque, kGains, "Pid", "_Tarvo2dFocPid", "Wrapper for PID gains."};

// The axes are in the order x, y, z, which matches the addresses 119, 123 and 127 of imu_acc_x, y
// and z; the triple spans 12 bytes.
inline constexpr Field kAxes[] = {{"x", F32}, {"y", F32}, {"z", F32}};
inline constexpr RecordKind kVec3d{"Vec3d", RecordForm::Dict, kAxes, "Vec3d", "_Tarvo2dFocVec3d"};

// Each F32 row sits 4 past the one before it, as voltage_limit 10 and intensity_limit 14 do, so
// addresses count bytes. A record row and its first single row share one address, so the same
// bytes can be read whole or one value at a time.
inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 6, U8, R},
    {"id", 7, U8, RW},
    {"system_check", 8, U8, W},
    {"voltage_limit", 10, F32, RW},
    {"intensity_limit", 14, F32, RW},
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
    {"angle_velocity_limit", 50, F32, RW},
    {"temperature_limit", 54, F32, RW},
    {"torque_enable", 58, U8, RW},
    {"ring_sensor_goal_position", 59, F32, RW},
    {"center_sensor_goal_position", 63, F32, RW},
    {"sensor_ring_present_position", 67, F32, R},
    {"sensor_center_present_position", 71, F32, R},
    {"motor_a_goal_position", 75, F32, RW},
    {"motor_b_goal_position", 79, F32, RW},
    {"motor_a_present_position", 83, F32, R},
    {"motor_b_present_position", 87, F32, R},
    {"motor_a_present_velocity", 91, F32, R},
    {"motor_b_present_velocity", 95, F32, R},
    {"motor_a_present_load", 99, F32, R},
    {"motor_b_present_load", 103, F32, R},
    {"motor_a_present_temperature", 107, F32, R},
    {"motor_b_present_temperature", 111, F32, R},
    record_register("imu_acc", 119, kVec3d, R),
    {"imu_acc_x", 119, F32, R},
    {"imu_acc_y", 123, F32, R},
    {"imu_acc_z", 127, F32, R},
    record_register("imu_gyro", 131, kVec3d, R),
    {"imu_gyro_x", 131, F32, R},
    {"imu_gyro_y", 135, F32, R},
    {"imu_gyro_z", 139, F32, R},
    {"imu_temperature", 143, F32, R},
    {"motor_a_current_phase_u", 143, F32, R},
    {"motor_a_current_phase_v", 147, F32, R},
    {"motor_a_current_phase_w", 151, F32, R},
    {"motor_a_dc_current", 155, F32, R},
    {"debug_float_1", 159, F32, RW},
    {"motors_drivers_states", 159, U8, R},
    {"debug_float_2", 163, F32, RW},
    {"debug_float_3", 167, F32, RW},
};

// Unlike the Brisa models, the whole table is passed, with no rows cut off its end.
inline constexpr Model kModel{"Tarvo2dFocPyController", Bus::DynamixelV1, kRegisters, "src/servo/tarvo/tarvo2d_foc", 20};

}  // namespace jointbus::servo::tarvo2d_foc
