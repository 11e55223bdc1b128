/*
 * Renders bus errors as text in two styles: a readable sentence for display and a variant-like
 * form for debugging. text and debug_text switch on the error's source and hand off to the
 * communication or device helpers. For IncorrectId with received 3 and expected 5, the results are
 * "Incorrect id (3 instead of 5)" and "IncorrectId(3, 5)".
 */
#include "bus/operation_error.hpp"

namespace jointbus::bus {

std::string comm_display_text(CommKind kind, std::uint8_t received, std::uint8_t expected) {
    switch (kind) {
        case CommKind::ChecksumError: return "Checksum error";
        case CommKind::ParsingError: return "Parsing error";
        case CommKind::TimeoutError: return "Timeout error";
        case CommKind::Unsupported: return "Operation not supported";
        case CommKind::IncorrectId:
            return "Incorrect id (" + std::to_string(received) + " instead of " + std::to_string(expected) + ")";
    }
    // Reached only for a value outside the enumerators, which falls back to the parsing-error
    // text.
    return "Parsing error";
}

std::string comm_debug_text(CommKind kind, std::uint8_t received, std::uint8_t expected) {
    switch (kind) {
        case CommKind::ChecksumError: return "ChecksumError";
        case CommKind::ParsingError: return "ParsingError";
        case CommKind::TimeoutError: return "TimeoutError";
        case CommKind::Unsupported: return "Unsupported";
        case CommKind::IncorrectId:
            return "IncorrectId(" + std::to_string(received) + ", " + std::to_string(expected) + ")";
    }
    return "ParsingError";
}

namespace {

std::string device_error_name(DeviceError e, std::uint8_t code) {
    switch (e) {
        case DeviceError::ResultFail: return "result fail";
        case DeviceError::InstructionError: return "instruction error";
        case DeviceError::CrcError: return "CRC error";
        case DeviceError::DataRangeError: return "data range error";
        case DeviceError::DataLengthError: return "data length error";
        case DeviceError::DataLimitError: return "data limit error";
        case DeviceError::AccessError: return "access error";
        // Code drops to the numeric form below; for a device error, received_ holds that number,
        // so 42 reads "code 42".
        case DeviceError::Code: break;
        case DeviceError::ChecksumError: return "checksum error";
        case DeviceError::RangeError: return "range error";
    }
    return "code " + std::to_string(code);
}

}  // namespace

std::string OperationError::text() const {
    switch (source_) {
        case Source::None: return "success";
        case Source::Communication: return comm_display_text(kind_, received_, expected_);
        case Source::Port: return io_.text();
        // Only a refusal sets message_, so this dereference is tied to Source::Refused.
        case Source::Refused: return *message_;
        case Source::Device: return "Device error: " + device_error_name(device_, received_);
    }
    // Reached only if source_ holds no listed value, giving empty text.
    return {};
}

std::string OperationError::debug_text() const {
    switch (source_) {
        case Source::None: return "Ok";
        case Source::Communication: return comm_debug_text(kind_, received_, expected_);
        case Source::Port: return std::string("Io(") + io_.text() + ")";
        case Source::Refused: return "Refused(" + *message_ + ")";
        case Source::Device: return "Device(" + device_error_name(device_, received_) + ")";
    }
    return {};
}

}  // namespace jointbus::bus
