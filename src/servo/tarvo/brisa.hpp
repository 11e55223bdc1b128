// What the two Brisa motor boards share. A Brisa board numbers its
// registers: the address of an instruction is a register number, not a byte
// offset, and a register holds one element per motor, so its width is its
// record's width. The register tables therefore give each register its own
// number and a per-motor record, and no address is derived from another.
#pragma once

#include <array>
#include <cstddef>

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

// A board: its motors, and the stub names of its record kinds (the boards'
// kinds differ in their fields, so each has its own names in the stubs).
template <std::size_t N>
struct Board {
    std::array<const char*, N> motors;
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

}  // namespace jointbus::servo::brisa
