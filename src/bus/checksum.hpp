// Frame guards: the protocol 1.0 / Feetech checksum and the protocol 2.0
// CRC-16 (polynomial 0x8005, initial 0, unreflected, no final XOR).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace jointbus::bus {

inline constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t r = static_cast<std::uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
        t[i] = r;
    }
    return t;
}();

constexpr std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) {
    for (std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

// NOT of the low 8 bits of the byte sum.
constexpr std::uint8_t checksum8(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(~sum);
}

}  // namespace jointbus::bus
