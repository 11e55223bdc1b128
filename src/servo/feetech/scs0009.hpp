// SCS0009 (Feetech protocol): control table and native raw register
// functions. The device keeps its 2-byte values big-endian, except `model`;
// angles are 1024 steps over 300 degrees.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "feetech_protocol/feetech.hpp"
#include "servo/controller.hpp"
#include "servo/model.hpp"
#include "servo/register_io.hpp"

namespace jointbus::servo::feetech::scs0009 {

using enum RawType;
using enum Access;
using enum ByteOrder;

// Rows marked Big are converted even with Codec::None, as minimum_startup_force and goal_time are,
// because converted() also checks the byte order. They therefore get raw_ methods, which take the
// bytes little-endian, while the plain methods read them big-endian: for bytes 0x01 0x02, a plain
// read gives 0x0102 = 258 and a raw_ read gives 0x0201 = 513. model has neither a codec nor Big
// order, so it stays little-endian with no raw_ variant. hysteresis_loop and ccw_dead_zone share
// address 27: each gets its own methods, and writing one changes what the other reads.
// torque_enable has no codec and so only plain methods, while lock and moving are converted by
// their Bool codec.
inline constexpr Register kRegisters[] = {
    {"model", 3, U16, R},
    {"id", 5, U8, RW},
    {"baudrate", 6, U8, RW},
    {"return_delay_time", 7, U8, RW},
    {"response_status_level", 8, U8, RW},
    {"min_angle_limit", 9, I16, RW, Codec::ScsRadians, Big},
    {"max_angle_limit", 11, I16, RW, Codec::ScsRadians, Big},
    {"max_temperature_limit", 13, U8, RW},
    {"max_voltage_limit", 14, U8, RW},
    {"min_voltage_limit", 15, U8, RW},
    {"max_torque_limit", 16, U16, RW, Codec::ScsPercent, Big},
    {"phase", 18, U8, RW},
    {"unloading_condition", 19, U8, RW},
    {"led_alarm_condition", 20, U8, RW},
    {"p_coefficient", 21, U8, RW},
    {"d_coefficient", 22, U8, RW},
    {"i_coefficient", 23, U8, RW},
    {"minimum_startup_force", 24, U16, RW, Codec::None, Big},
    {"cw_dead_zone", 26, U8, RW},
    {"ccw_dead_zone", 27, U8, RW},
    {"hysteresis_loop", 27, U8, RW},  // another name for ccw_dead_zone
    {"protective_torque", 37, U8, RW},
    {"protection_time", 38, U8, RW},
    {"overload_torque", 39, U8, RW},
    {"torque_enable", 40, U8, RW},  // a plain byte on this model
    {"goal_position", 42, I16, RW, Codec::ScsRadians, Big},
    {"goal_time", 44, U16, RW, Codec::None, Big},
    {"goal_speed", 46, U16, RW, Codec::ScsSpeed, Big},
    {"lock", 48, U8, RW, Codec::Bool},
    {"present_position", 56, I16, R, Codec::ScsRadians, Big},
    {"present_speed", 58, U16, R, Codec::ScsSpeed, Big},
    {"present_load", 60, U16, R, Codec::ScsLoad, Big},
    {"present_voltage", 62, U8, R},
    {"present_temperature", 63, U8, R},
    {"status", 65, U8, R},
    {"moving", 66, U8, R, Codec::Bool},
};

// Puts the SCS0009 table on the Feetech bus under its class name; the path and 4 tell the type
// stubs where the class is declared.
inline constexpr Model kModel{"Scs0009PyController", Bus::Feetech, kRegisters, "src/servo/feetech/scs0009", 4};

using Scs0009Controller = Controller;

// Native raw register functions of the registers with raw_ variants: raw
// values are the register bytes little-endian, as they stand.
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, min_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, max_angle_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, max_torque_limit)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, minimum_startup_force)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, goal_position)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, goal_time)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, goal_speed)
JOINTBUS_RAW_REGISTER_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, lock)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, present_position)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, present_speed)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, present_load)
JOINTBUS_RAW_READ_FUNCTIONS(feetech_protocol::FeetechProtocolHandler, moving)

}  // namespace jointbus::servo::feetech::scs0009
