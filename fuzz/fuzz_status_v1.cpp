// Status frames of protocol 1.0 and Feetech through every handler operation.
#include <cstddef>
#include <cstdint>

#include "dynamixel_protocol/handler.hpp"
#include "feetech_protocol/feetech.hpp"
#include "status_harness.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

// The top bit of the first byte picks the handler; the shared frames must
// decode the same through both, and only the error byte reads differently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jointbus;
    if (size > 0 && (data[0] & 0x80))
        fuzz::run_status_case(feetech_protocol::FeetechProtocolHandler{}, fuzz::Family::V1, fuzz::ErrorByte::Alarms,
                              data, size);
    else
        fuzz::run_status_case(dynamixel_protocol::DynamixelProtocolHandler{std::nullopt,
                                                                           dynamixel_protocol::ProtocolVersion::V1},
                              fuzz::Family::V1, fuzz::ErrorByte::V1Flags, data, size);
    return 0;
}
