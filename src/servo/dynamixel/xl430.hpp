// XL-430 (Dynamixel protocol 2.0): control table. Every register is a plain
// integer in device units; positions and the torque switch included.
#pragma once

#include "servo/controller.hpp"
#include "servo/model.hpp"

namespace jointbus::servo::xl430 {

using enum RawType;
using enum Access;

// Every row is plain (no codec, little-endian), so this class has no raw_ methods and no
// JOINTBUS_RAW functions. Method names are the family prefix plus the row name as written, so
// buad_rate gives read_buad_rate and write_buad_rate; correcting the spelling renames those Python
// methods. Positions and position limits are U32, raw 0 to 4294967295, while homing_offset is the
// one signed 32-bit row. Width follows the raw type: model_information, a U32 at 2, covers bytes 2
// to 5, which is why firmware_version sits at 6. R rows such as hardware_error_status get only
// read_ and sync_read_.
inline constexpr Register kRegisters[] = {
    {"model_number", 0, U16, R},
    {"model_information", 2, U32, R},
    {"firmware_version", 6, U8, R},
    {"id", 7, U8, RW},
    {"buad_rate", 8, U8, RW},  // spelled as the published interface has it
    {"return_delay_time", 9, U8, RW},
    {"drive_mode", 10, U8, RW},
    {"operating_mode", 11, U8, RW},
    {"secondary_id", 12, U8, RW},
    {"protocol_type", 13, U8, RW},
    {"homing_offset", 20, I32, RW},
    {"moving_threshold", 24, U32, RW},
    {"temperature_limit", 31, U8, RW},
    {"max_voltage_limit", 32, U16, RW},
    {"min_voltage_limit", 34, U16, RW},
    {"pwm_limit", 36, U16, RW},
    {"current_limit", 38, U16, RW},
    {"velocity_limit", 44, U32, RW},
    {"max_position_limit", 48, U32, RW},
    {"min_position_limit", 52, U32, RW},
    {"startup_configuration", 60, U8, RW},
    {"shutdown", 63, U8, RW},
    {"torque_enable", 64, U8, RW},
    {"led", 65, U8, RW},
    {"status_return_level", 68, U8, RW},
    {"registered_instruction", 69, U8, R},
    {"hardware_error_status", 70, U8, R},
    {"velocity_i_gain", 76, U16, RW},
    {"velocity_p_gain", 78, U16, RW},
    {"position_d_gain", 80, U16, RW},
    {"position_i_gain", 82, U16, RW},
    {"position_p_gain", 84, U16, RW},
    {"feedforward_2nd_gain", 88, U16, RW},
    {"feedforward_1st_gain", 90, U16, RW},
    {"bus_watchdog", 98, U8, RW},
    {"goal_pwm", 100, U16, RW},
    {"goal_current", 102, U16, RW},
    {"goal_velocity", 104, U32, RW},
    {"profile_acceleration", 108, U32, RW},
    {"profile_velocity", 112, U32, RW},
    {"goal_position", 116, U32, RW},
    {"realtime_tick", 120, U16, R},
    {"moving", 122, U8, R},
    {"moving_status", 123, U8, R},
    {"present_pwm", 124, U16, R},
    {"present_current", 126, U16, R},
    {"present_velocity", 128, U32, R},
    {"present_position", 132, U32, R},
    {"velocity_trajectory", 136, U32, R},
    {"position_trajectory", 140, U32, R},
    {"present_input_voltage", 144, U16, R},
    {"present_temperature", 146, U8, R},
    {"backup_ready", 147, U8, R},
    {"indirect_address_1", 168, U16, RW},
    {"indirect_address_2", 170, U16, RW},
    {"indirect_address_3", 172, U16, RW},
    {"indirect_address_4", 174, U16, RW},
    {"indirect_address_5", 176, U16, RW},
    {"indirect_address_6", 178, U16, RW},
    {"indirect_data_1", 224, U8, RW},
    {"indirect_data_2", 225, U8, RW},
    {"indirect_data_3", 226, U8, RW},
    {"indirect_data_4", 227, U8, RW},
    {"indirect_data_5", 228, U8, RW},
    {"indirect_data_6", 229, U8, RW},
};

// Binds the table to the protocol 2.0 bus under its Python class name; the source path and 7 are
// what the type stubs cite for the declaration.
inline constexpr Model kModel{"Xl430PyController", Bus::DynamixelV2, kRegisters, "src/servo/dynamixel/xl430", 7};

using Xl430Controller = Controller;

}  // namespace jointbus::servo::xl430
