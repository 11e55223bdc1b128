// Instruction codes, the same in the protocol 1.0, 2.0 and Feetech families.
#pragma once

#include <cstdint>

namespace jointbus::dynamixel_protocol {

enum class Instruction : std::uint8_t {
    Ping = 0x01,
    Read = 0x02,
    Write = 0x03,
    FactoryReset = 0x06,
    Reboot = 0x08,
    SyncRead = 0x82,
    SyncWrite = 0x83,
};

inline constexpr std::uint8_t kBroadcastId = 0xFE;
inline constexpr std::uint8_t kStatusInstruction = 0x55;  // protocol 2.0 only

}  // namespace jointbus::dynamixel_protocol
