// Status frames of protocol 2.0, byte stuffing included, through every
// handler operation.
#include <cstddef>
#include <cstdint>

#include "dynamixel_protocol/handler.hpp"
#include "status_harness.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Muted before any input runs, because the library prints a line to stdout for every checksum
    // mismatch.
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jointbus;
    // Each input becomes one status case for the protocol 2.0 handler, which reads the status
    // error byte as an error number.
    fuzz::run_status_case(dynamixel_protocol::DynamixelProtocolHandler{std::nullopt,
                                                                       dynamixel_protocol::ProtocolVersion::V2},
                          fuzz::Family::V2, fuzz::ErrorByte::V2Number, data, size);
    return 0;
}
