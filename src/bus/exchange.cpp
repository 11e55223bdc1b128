#include "bus/exchange.hpp"

#include <vector>

#include "hot.hpp"

namespace jointbus::bus {

JOINTBUS_HOT
OperationError send_frame(io::Port& port, std::span<const std::uint8_t> frame) {
    std::uint32_t waiting = 0;
    if (io::IoError e = port.bytes_waiting(waiting)) return OperationError::port(e);
    if (waiting != 0) {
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
    // The write's own error is not reported: a failed send is a time-out to
    // the caller.
    if (port.write_all(frame.data(), frame.size())) return OperationError::comm(CommKind::TimeoutError);
    return {};
}

}  // namespace jointbus::bus
