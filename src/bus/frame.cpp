/*
 * Builds the refusal messages for over-long instructions and malformed sync writes, plus the
 * out-of-line growth step behind frame_room.
 */
#include "bus/frame.hpp"

#include <string>

namespace jointbus::bus {

std::string too_long_message(std::uint64_t params, std::uint64_t limit) {
    return "Instruction too long: " + std::to_string(params) + " parameter bytes, the frame holds at most " +
           std::to_string(limit);
}

}  // namespace jointbus::bus

#include "bus/ops.hpp"

namespace jointbus::bus {

std::string sync_write_refusal(std::size_t ids, std::size_t values, bool unequal, std::uint64_t len,
                               std::uint64_t max_len) {
    // The checks run in order, so only the first broken rule is named, and reaching the last line
    // means the value length was the problem.
    if (ids == 0) return "Sync write needs at least one id";
    if (ids != values)
        return "Sync write needs exactly one value per id: " + std::to_string(ids) + " ids, " +
               std::to_string(values) + " values";
    if (unequal) return "Sync write values must all have the same length";
    return "Sync write value of " + std::to_string(len) + " bytes exceeds the frame's limit of " +
           std::to_string(max_len);
}

void grow_frame(std::vector<std::uint8_t>& buf, std::size_t n) { buf.resize(n); }

}  // namespace jointbus::bus
