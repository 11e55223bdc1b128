// Frame guards: the protocol 1.0 / Feetech checksum and the protocol 2.0
// CRC-16 (polynomial 0x8005, initial 0, unreflected, no final XOR).
#pragma once

#include <array>
#include <cstddef>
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

// kCrc16Slices[k][b] is the CRC of byte b followed by k zero bytes. The CRC
// is linear, so four bytes fold in with four independent lookups, the
// register XORed into the first two: a status frame's CRC costs a third of
// what one lookup per byte does.
inline constexpr std::array<std::array<std::uint16_t, 256>, 4> kCrc16Slices = [] {
    std::array<std::array<std::uint16_t, 256>, 4> t{};
    t[0] = kCrc16Table;
    for (std::size_t k = 1; k < t.size(); ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    return t;
}();

constexpr std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) {
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4)
        crc = static_cast<std::uint16_t>(kCrc16Slices[3][(crc >> 8) ^ bytes[i]] ^
                                         kCrc16Slices[2][(crc & 0xFF) ^ bytes[i + 1]] ^
                                         kCrc16Slices[1][bytes[i + 2]] ^ kCrc16Slices[0][bytes[i + 3]]);
    for (; i < bytes.size(); ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ bytes[i]) & 0xFF]);
    return crc;
}

// NOT of the low 8 bits of the byte sum.
constexpr std::uint8_t checksum8(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(~sum);
}

}  // namespace jointbus::bus
