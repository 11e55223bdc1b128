// XL-320 (Dynamixel protocol 2.0): control table. Every register is a plain
// integer in device units; the two positions are signed.
#pragma once

#include "servo/controller.hpp"
#include "servo/model.hpp"

namespace jointbus::servo::xl320 {

using enum RawType;
using enum Access;

// No row has a codec or a big-endian order, so no row is converted and the class gets no raw_
// methods. Each row gets read_ and sync_read_, and RW rows also get write_ and sync_write_. The
// I16 positions span -32768 to 32767 by raw_min and raw_max.
inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 2, U8, R},
    {"id", 3, U8, RW},
    {"baudrate", 4, U8, RW},
    {"return_delay_time", 5, U8, RW},
    {"cw_angle_limit", 6, U16, RW},
    {"ccw_angle_limit", 8, U16, RW},
    {"control_mode", 11, U8, RW},
    {"temperature_limit", 12, U8, RW},
    {"min_voltage_limit", 13, U8, RW},
    {"max_voltage_limit", 14, U8, RW},
    {"max_torque", 15, U16, RW},
    {"status_return_level", 17, U8, RW},
    {"shutdown", 18, U8, RW},
    {"torque_enable", 24, U8, RW},
    {"led", 25, U8, RW},
    {"d_gain", 27, U8, RW},
    {"i_gain", 28, U8, RW},
    {"p_gain", 29, U8, RW},
    {"goal_position", 30, I16, RW},
    {"moving_speed", 32, U16, RW},
    {"torque_limit", 35, U16, RW},
    {"present_position", 37, I16, R},
    {"present_speed", 39, U16, R},
    {"present_load", 41, U16, R},
    {"present_voltage", 45, U8, R},
    {"present_temperature", 46, U8, R},
    {"registered", 47, U8, R},
    {"moving", 49, U8, R},
    {"hardware_error_status", 50, U8, R},
    {"punch", 51, U16, RW},
};

// Binds the table to the protocol 2.0 bus; the path and 7 locate the declaration for the type
// stubs.
inline constexpr Model kModel{"Xl320PyController", Bus::DynamixelV2, kRegisters, "src/servo/dynamixel/xl320", 7};

using Xl320Controller = Controller;

}  // namespace jointbus::servo::xl320
