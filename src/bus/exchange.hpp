// Sending half of every bus operation: drain what earlier exchanges left on
// the line, then write one encoded instruction frame.
#pragma once

#include <cstdint>
#include <span>

#include "bus/operation_error.hpp"
#include "io/port.hpp"

namespace jointbus::bus {

inline constexpr int kDrainPasses = 3;
inline constexpr io::Duration kDrainPause{0, 5'000'000};

// `frame` is already encoded, so a frame over its protocol's limit has been
// refused before the line is touched. `reply_bytes` is the longest status
// it can get back (0 when none is awaited).
OperationError send_frame(io::Port& port, std::span<const std::uint8_t> frame, std::size_t reply_bytes);

}  // namespace jointbus::bus
