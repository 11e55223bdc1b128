// The one error value that a failed bus operation gives back: a
// communication error kind detected by the protocol layer, an error of the
// port, a request refused before anything was sent, or an instruction that
// the device answered but refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "io/port.hpp"

namespace jointbus::bus {

enum class CommKind : std::uint8_t {
    ChecksumError = 0,
    ParsingError = 1,
    TimeoutError = 2,
    IncorrectId = 3,
    Unsupported = 4,
};

// What a device's status says when it did not execute the instruction. The
// first seven are the protocol 2.0 error numbers; `Code` is any other number.
enum class DeviceError : std::uint8_t {
    ResultFail = 1,
    InstructionError = 2,
    CrcError = 3,
    DataRangeError = 4,
    DataLengthError = 5,
    DataLimitError = 6,
    AccessError = 7,
    Code,
    ChecksumError,
    RangeError,
};

// One copy of the error-kind enumeration per protocol module; the tag keeps
// them distinct types while the variants and texts stay identical.
template <class Tag>
struct BasicCommunicationErrorKind {
    CommKind kind;
    std::uint8_t received = 0;  // IncorrectId only
    std::uint8_t expected = 0;  // IncorrectId only

    static constexpr BasicCommunicationErrorKind incorrect_id(std::uint8_t rx, std::uint8_t ex) {
        return {CommKind::IncorrectId, rx, ex};
    }
};

std::string comm_display_text(CommKind kind, std::uint8_t received, std::uint8_t expected);
std::string comm_debug_text(CommKind kind, std::uint8_t received, std::uint8_t expected);

template <class Tag>
std::string display_text(const BasicCommunicationErrorKind<Tag>& e) {
    return comm_display_text(e.kind, e.received, e.expected);
}
template <class Tag>
std::string debug_text(const BasicCommunicationErrorKind<Tag>& e) {
    return comm_debug_text(e.kind, e.received, e.expected);
}

class [[nodiscard]] OperationError {
public:
    enum class Source : std::uint8_t { None, Communication, Port, Refused, Device };

    OperationError() = default;
    template <class Tag>
    OperationError(const BasicCommunicationErrorKind<Tag>& k)  // NOLINT: implicit by design
        : source_(Source::Communication), kind_(k.kind), received_(k.received), expected_(k.expected) {}
    static OperationError comm(CommKind k, std::uint8_t rx = 0, std::uint8_t ex = 0) {
        OperationError e;
        e.source_ = Source::Communication;
        e.kind_ = k;
        e.received_ = rx;
        e.expected_ = ex;
        return e;
    }
    static OperationError port(io::IoError io) {
        OperationError e;
        e.source_ = Source::Port;
        e.io_ = io;
        return e;
    }
    // A request that cannot be put on the wire; the message names the problem.
    static OperationError refused(std::string message) {
        OperationError e;
        e.source_ = Source::Refused;
        e.message_ = std::make_shared<const std::string>(std::move(message));
        return e;
    }

    // The device answered and refused; `code` is the number when `e` is Code.
    static OperationError device(DeviceError e, std::uint8_t code = 0) {
        OperationError r;
        r.source_ = Source::Device;
        r.device_ = e;
        r.received_ = code;
        return r;
    }

    bool ok() const { return source_ == Source::None; }
    explicit operator bool() const { return !ok(); }  // true on failure
    Source source() const { return source_; }
    CommKind kind() const { return kind_; }
    io::IoError io() const { return io_; }
    DeviceError device_error() const { return device_; }

    std::string text() const;
    std::string debug_text() const;

private:
    Source source_ = Source::None;
    CommKind kind_ = CommKind::ParsingError;
    std::uint8_t received_ = 0;
    std::uint8_t expected_ = 0;
    DeviceError device_ = DeviceError::Code;
    io::IoError io_;
    // Only a refusal has a message. Behind a pointer, the success value that
    // every layer of every transaction returns stays cheap to make and drop.
    std::shared_ptr<const std::string> message_;
};

}  // namespace jointbus::bus
