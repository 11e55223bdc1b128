// The STS control table, shared by the STS3215, STS3025BL and SM40BL
// (Feetech protocol). Positions are 4096 steps per turn; speed and offset
// are sign-magnitude words.
#pragma once

#include "feetech_protocol/feetech.hpp"
#include "servo/controller.hpp"
#include "servo/model.hpp"
#include "servo/register_io.hpp"

namespace jointbus::servo::sts {

using enum RawType;
using enum Access;

// One table serves three classes, so changing a row changes the methods of all three. Rows with a
// codec are converted and get raw_ methods beside the plain ones. All rows keep little-endian
// order, so unlike the SCS0009 table, goal_time, present_load and minimum_startup_force are plain
// here and have no raw_ variant. torque_enable, lock and moving carry the Bool codec. The
// JOINTBUS_RAW macros below look rows up by name in this table at compile time. Renaming a row
// they name fails the build, and a name listed twice resolves to its first row.
inline constexpr Register kRegisters[] = {
    {"model", 3, U16, R},
    {"id", 5, U8, RW},
    {"baudrate", 6, U8, RW},
    {"return_delay_time", 7, U8, RW},
    {"response_status_level", 8, U8, RW},
    {"min_angle_limit", 9, I16, RW, Codec::Radians4096},
    {"max_angle_limit", 11, I16, RW, Codec::Radians4096},
    {"max_temperature_limit", 13, U8, RW},
    {"max_voltage_limit", 14, U8, RW},
    {"min_voltage_limit", 15, U8, RW},
    {"max_torque_limit", 16, U16, RW},
    {"phase", 18, U8, RW},
    {"unloading_condition", 19, U8, RW},
    {"led_alarm_condition", 20, U8, RW},
    {"p_coefficient", 21, U8, RW},
    {"d_coefficient", 22, U8, RW},
    {"i_coefficient", 23, U8, RW},
    {"minimum_startup_force", 24, U16, RW},
    {"cw_dead_zone", 26, U8, RW},
    {"ccw_dead_zone", 27, U8, RW},
    {"protection_current", 28, U16, RW},
    {"angular_resolution", 30, U8, RW},
    {"offset", 31, U16, RW, Codec::OffsetSignMag},
    {"mode", 33, U8, RW},
    {"protective_torque", 34, U8, RW},
    {"protection_time", 35, U8, RW},
    {"overload_torque", 36, U8, RW},
    {"speed_closed_loop_p_coefficient", 37, U8, RW},
    {"over_current_protection_time", 38, U8, RW},
    {"velocity_closed_loop_i_coefficient", 39, U8, RW},
    {"torque_enable", 40, U8, RW, Codec::Bool},
    {"acceleration", 41, U8, RW},
    {"goal_position", 42, I16, RW, Codec::Radians4096},
    {"goal_time", 44, U16, RW},
    {"goal_speed", 46, U16, RW, Codec::SpeedSignMag},
    {"torque_limit", 48, U16, RW},
    {"lock", 55, U8, RW, Codec::Bool},
    {"present_position", 56, I16, R, Codec::Radians4096},
    {"present_speed", 58, U16, R, Codec::SpeedSignMag},
    {"present_load", 60, U16, R},
    {"present_voltage", 62, U8, R},
    {"present_temperature", 63, U8, R},
    {"status", 65, U8, R},
    {"moving", 66, U8, R, Codec::Bool},
    {"present_current", 69, U16, R},
    {"maximum_acceleration", 85, U16, RW},
};

// Native raw register functions of the converted registers.
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, min_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, max_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, offset)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, torque_enable)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, goal_position)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, goal_speed)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, lock)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, present_position)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, present_speed)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, moving)

}  // namespace jointbus::servo::sts

// The three models: one table, three class names.
namespace jointbus::servo::sts3215 {
// Each of the three models points at sts::kRegisters rather than a copy; only the class name,
// source path and stub line differ.
inline constexpr Model kModel{"Sts3215PyController", Bus::Feetech, sts::kRegisters, "src/servo/feetech/sts3215", 7};
using Sts3215Controller = Controller;
}  // namespace jointbus::servo::sts3215

namespace jointbus::servo::sts3025bl {
inline constexpr Model kModel{"Sts3025BlPyController", Bus::Feetech, sts::kRegisters, "src/servo/feetech/sts3025bl",
                              6};
using Sts3025BlController = Controller;
}  // namespace jointbus::servo::sts3025bl

namespace jointbus::servo::sm40bl {
// Same table again, under the SM40BL class name and path.
inline constexpr Model kModel{"Sm40BlPyController", Bus::Feetech, sts::kRegisters, "src/servo/feetech/sm40bl", 6};
using Sm40BlController = Controller;
}  // namespace jointbus::servo::sm40bl
