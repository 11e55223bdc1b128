// AX (Dynamixel protocol 1.0): control table and native raw register
// functions. Positions are unsigned counts of 1024 steps over 300 degrees,
// step 512 at 0 rad.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "servo/controller.hpp"
#include "servo/model.hpp"
#include "servo/register_io.hpp"

namespace jointbus::servo::ax {

using enum RawType;
using enum Access;

// Each entry gives a name, a byte address, a raw type, an access, and optionally a codec. Only the
// four angle registers carry `Radians300Of1024`: writing 0 rad to `goal_position` gives trunc((0 +
// S/2) * 1024 / S) = 512, and reading 512 gives 512 * S / 1024 − S/2 = 0. Addresses left out of
// the table (10, 19–23, 45) have no entry here. Other registers stay raw integers.
inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"firmware_version", 2, U8, R},
    {"id", 3, U8, RW},
    {"baudrate", 4, U8, RW},
    {"return_delay_time", 5, U8, RW},
    {"cw_angle_limit", 6, U16, RW, Codec::Radians300Of1024},
    {"ccw_angle_limit", 8, U16, RW, Codec::Radians300Of1024},
    {"temperature_limit", 11, U8, RW},
    {"min_voltage_limit", 12, U8, RW},
    {"max_voltage_limit", 13, U8, RW},
    {"max_torque", 14, U16, RW},
    {"status_return_level", 16, U8, RW},
    {"alarm_led", 17, U8, RW},
    {"shutdown", 18, U8, RW},
    {"torque_enable", 24, U8, RW},
    {"led", 25, U8, RW},
    {"cw_compliance_margin", 26, U8, RW},
    {"ccw_compliance_margin", 27, U8, RW},
    {"cw_compliance_slope", 28, U8, RW},
    {"ccw_compliance_slope", 29, U8, RW},
    {"goal_position", 30, U16, RW, Codec::Radians300Of1024},
    {"moving_speed", 32, U16, RW},
    {"torque_limit", 34, U16, RW},
    {"present_position", 36, U16, R, Codec::Radians300Of1024},
    {"present_speed", 38, U16, R},
    {"present_load", 40, U16, R},
    {"present_voltage", 42, U8, R},
    {"present_temperature", 43, U8, R},
    {"registered", 44, U8, R},
    {"moving", 46, U8, R},
    {"lock", 47, U8, RW},
    {"punch", 48, U16, RW},
};

// `Bus::DynamixelV1` makes the `Controller` constructor select protocol version 1 for this model.
inline constexpr Model kModel{"AxPyController", Bus::DynamixelV1, kRegisters, "src/servo/dynamixel/ax", 19};

using AxController = Controller;

// Native raw register functions of the position registers.
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, goal_position)
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, cw_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, ccw_angle_limit)
JOINTBUS_RAW_READ_FUNCTIONS(dynamixel_protocol::DynamixelProtocolHandler, present_position)

}  // namespace jointbus::servo::ax
