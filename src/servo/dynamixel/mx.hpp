// MX (Dynamixel protocol 1.0): control table and native raw register
// functions. Positions are signed 16-bit counts of 4096 steps per turn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "servo/controller.hpp"
#include "servo/model.hpp"
#include "servo/register_io.hpp"

namespace jointbus::servo::mx {

using enum RawType;
using enum Access;

// Each row gives the register's name, byte address, raw type and access; only the four position
// rows add a codec. Those four are converted (codec not None), so they alone get raw_ methods
// beside the plain ones. The JOINTBUS_RAW macros below look them up here by name at compile time,
// so renaming one breaks the build. R rows get reads only. Width follows the raw type, so the U16
// at 0 spans bytes 0 and 1.
inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 2, U8, R},
    {"id", 3, U8, RW},
    {"baudrate", 4, U8, RW},
    {"return_delay_time", 5, U8, RW},
    {"cw_angle_limit", 6, I16, RW, Codec::Radians4096},
    {"ccw_angle_limit", 8, I16, RW, Codec::Radians4096},
    {"temperature_limit", 11, U8, RW},
    {"min_voltage_limit", 12, U8, RW},
    {"max_voltage_limit", 13, U8, RW},
    {"max_torque", 14, U16, RW},
    {"status_return_level", 16, U8, RW},
    {"alarm_led", 17, U8, RW},
    {"shutdown", 18, U8, RW},
    {"multi_turn_offset", 20, I16, RW},
    {"resolution_divider", 22, U8, RW},
    {"torque_enable", 24, U8, RW},
    {"led", 25, U8, RW},
    {"d_gain", 26, U8, RW},
    {"i_gain", 27, U8, RW},
    {"p_gain", 28, U8, RW},
    {"goal_position", 30, I16, RW, Codec::Radians4096},
    {"moving_speed", 32, U16, RW},
    {"torque_limit", 34, U16, RW},
    {"present_position", 36, I16, R, Codec::Radians4096},
    {"present_speed", 38, U16, R},
    {"present_load", 40, U16, R},
    {"present_voltage", 42, U8, R},
    {"present_temperature", 43, U8, R},
    {"registered", 44, U8, R},
    {"moving", 46, U8, R},
    {"lock", 47, U8, RW},
    {"punch", 48, U16, RW},
    {"realtime_tick", 50, U16, R},
    {"goal_acceleration", 73, U8, RW},
};

// Binds this table to the protocol 1.0 bus under its Python class name; the path and 18 tell the
// type stubs where the class is declared.
inline constexpr Model kModel{"MxPyController", Bus::DynamixelV1, kRegisters, "src/servo/dynamixel/mx", 18};

using MxController = Controller;

// Native raw register functions of the position registers.
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, goal_position)
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, cw_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, ccw_angle_limit)
JOINTBUS_RAW_READ_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, present_position)

}  // namespace jointbus::servo::mx
