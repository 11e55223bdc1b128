// The Brisa motor boards: their record kinds and register map, as data on
// a board's description. A Brisa board numbers its registers: the address
// of an instruction is a register number, not a byte offset, and a register
// holds one element per motor, so its width is its record's width. Each row
// therefore gives its register's own number and a per-motor record; no
// address is derived from another.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <span>

#include "servo/model.hpp"

namespace jointbus::servo::brisa {

// One field of one element type per motor, named after the board's motors.
template <std::size_t N>
constexpr std::array<Field, N> motor_fields(const std::array<const char*, N>& motors, RawType raw,
                                            Codec codec = Codec::None, const RecordKind* record = nullptr) {
    std::array<Field, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = Field{motors[i], raw, codec, record};
    return out;
}

// A board: its motors, whether it has the index sensor, and the stub names
// of its record kinds (the boards' kinds differ in their fields, so each has
// its own names in the stubs).
template <std::size_t N>
struct Board {
    std::array<const char*, N> motors;
    bool index_sensor;
    const char* pid_stub;
    const char* f32_stub;
    const char* i16_stub;
    const char* bool_stub;
    const char* u8_stub;
    const char* pid_value_stub;
    const char* full_state_stub;
};

// A board's record kinds: one `MotorValue` per element type, its own `Pid`
// (so that each controller class takes only the gains it read), and the
// full state, which holds the motors' positions only.
template <const auto& B>
struct Kinds {
    using enum RawType;
    static constexpr Field gains[] = {{"p", I16}, {"i", I16}};
    static constexpr RecordKind pid{"Pid", RecordForm::Opaque, gains, "Pid", B.pid_stub, "Wrapper for PID gains."};

    static constexpr auto f32_fields = motor_fields(B.motors, F32);
    static constexpr auto i16_fields = motor_fields(B.motors, I16);
    static constexpr auto bool_fields = motor_fields(B.motors, U8, Codec::Bool);
    static constexpr auto u8_fields = motor_fields(B.motors, U8);
    static constexpr auto pid_fields = motor_fields(B.motors, U8, Codec::None, &pid);
    static constexpr RecordKind f32{"MotorValue", RecordForm::Dict, f32_fields, "MotorValue::<f32>", B.f32_stub};
    static constexpr RecordKind i16{"MotorValue", RecordForm::Dict, i16_fields, "MotorValue::<i16>", B.i16_stub};
    static constexpr RecordKind flag{"MotorValue", RecordForm::Dict, bool_fields, "MotorValue::<bool>", B.bool_stub};
    static constexpr RecordKind u8{"MotorValue", RecordForm::Dict, u8_fields, "MotorValue::<u8>", B.u8_stub};
    static constexpr RecordKind pids{"MotorValue", RecordForm::Dict, pid_fields, "MotorValue::<Pid>", B.pid_value_stub};

    static constexpr Field state_fields[] = {{"position", U8, Codec::None, &f32}};
    static constexpr RecordKind full_state{"MotorPositionSpeedLoad", RecordForm::Dict, state_fields,
                                           "MotorPositionSpeedLoad", B.full_state_stub};
};

// The register map of the Brisa firmware on board B: every board has the
// same registers at the same numbers, each per-motor register as wide as
// the board has motors. The index sensor comes last, so that a board
// without one takes the rows before it.
template <const auto& B>
struct Map {
    using K = Kinds<B>;
    using enum RawType;
    using enum Access;
    static constexpr Register rows[] = {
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
        record_register("index_sensor", 99, K::u8, R),
    };
    static constexpr std::span<const Register> registers{rows, std::size(rows) - (B.index_sensor ? 0 : 1)};
};

}  // namespace jointbus::servo::brisa
