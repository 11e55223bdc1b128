// Buffers that a controller keeps from one transaction to the next: once
// they have grown to the size of its transactions, a transaction allocates
// nothing. One per port, used under the lock that serialises the port.
#pragma once

#include <cstdint>
#include <vector>

#include "bus/byte_list.hpp"

namespace jointbus::bus {

struct Scratch {
    std::vector<std::uint8_t> params;  // instruction parameters, before encoding
    std::vector<std::uint8_t> frame;   // the instruction frame
    std::vector<std::uint8_t> status;  // each status frame, at its start (only grows)
    std::vector<std::uint8_t> reply;   // the data of a single-device read
    ByteList list;                     // sync-write values or sync-read replies
};

}  // namespace jointbus::bus
