#include "bus/exchange.hpp"

#include <vector>

#include "hot.hpp"

namespace jointbus::bus {

JOINTBUS_HOT
OperationError send_frame(io::Port& port, std::span<const std::uint8_t> frame, std::size_t reply_bytes) {
    std::uint32_t waiting = 0;
    if (io::IoError e = port.bytes_waiting(waiting)) return OperationError::port(e);
    if (waiting != 0) {
        // The drain's reads take bytes already in hand; a step of their own
        // keeps them off the deadline of the last exchange.
        port.begin_step(0, 0);
        std::vector<std::uint8_t> scratch;
        int passes = 0;
        for (;;) {
            if (io::IoError e = port.bytes_waiting(waiting)) return OperationError::port(e);
            if (waiting > 0) {
                scratch.resize(waiting);
                if (io::IoError e = port.read_exactly(scratch.data(), waiting)) return OperationError::port(e);
            }
            port.sleep(kDrainPause);
            ++passes;
            if (io::IoError e = port.bytes_waiting(waiting)) return OperationError::port(e);
            if (waiting == 0) break;
            // A line that never goes quiet: give up without writing.
            if (passes >= kDrainPasses) return OperationError::comm(CommKind::TimeoutError);
        }
    }
    port.begin_step(frame.size(), reply_bytes);
    // The write's own error is not reported: a failed send is a time-out to
    // the caller. Part of the frame may be out: the next exchange first
    // lets the line settle.
    if (port.write_all(frame.data(), frame.size())) [[unlikely]] {
        port.failed(0);
        return OperationError::comm(CommKind::TimeoutError);
    }
    return {};
}

}  // namespace jointbus::bus
