// What the packet families have in common: an instruction packet encodes
// itself, a status packet is the accepted reply of one device.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "bus/operation_error.hpp"

namespace jointbus::bus {

template <class P>
concept InstructionPacket = requires(const P& p, std::vector<std::uint8_t>& out) {
    { p.to_bytes(out) } -> std::same_as<OperationError>;
};

template <class S>
concept StatusPacket = requires(const S& s) {
    { s.id() } -> std::convertible_to<std::uint8_t>;
    { s.params() } -> std::convertible_to<std::span<const std::uint8_t>>;
};

// A decoded status packet. Its parameters are a view into the frame buffer
// that the reader filled, which the caller owns and reuses, or into the
// port's own buffer: either way it holds until the next call on the port.
// The error byte is kept as received; what it means is the protocol's.
class StatusView {
public:
    StatusView() = default;
    StatusView(std::uint8_t id, std::uint8_t error, std::span<const std::uint8_t> params)
        : id_(id), error_(error), params_(params) {}
    std::uint8_t id() const { return id_; }
    std::uint8_t error() const { return error_; }
    std::span<const std::uint8_t> params() const { return params_; }

private:
    std::uint8_t id_ = 0;
    std::uint8_t error_ = 0;
    std::span<const std::uint8_t> params_;
};

std::string too_long_message(std::uint64_t params, std::uint64_t limit);

// Room for n bytes at the start of a reused frame buffer. The buffer never
// shrinks, so once it has held the longest frame, reading a frame into it
// neither allocates nor zeroes anything.
void grow_frame(std::vector<std::uint8_t>& buf, std::size_t n);
inline std::uint8_t* frame_room(std::vector<std::uint8_t>& buf, std::size_t n) {
    if (buf.size() < n) [[unlikely]]
        grow_frame(buf, n);
    return buf.data();
}

}  // namespace jointbus::bus
