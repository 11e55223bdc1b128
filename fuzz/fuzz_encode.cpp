// Instruction frames: every encoder, and the handlers' write and sync write,
// decoded back by the independent decoder. Every refusal must come back as
// such with nothing put on the line.
//
// Input layout (reads past the end give 0):
//   sel      mode = sel % 3 (encoder, handler write, handler sync write);
//            family = sel / 3 % 3 (protocol 1.0, Feetech, protocol 2.0)
//   flags    bit 0: sizes from a 16-bit field; bit 1: as many values as a
//            separate count says; bit 2: one value of another length;
//            bit 3: one more byte per value (past the 16-bit range)
//   id instr/addr
//   encoder, write:  size, then the pattern that fills the parameters
//   sync write:      ids count, [values count], value length, [which value
//                    differs], ids, then the pattern that fills the values
#include <cstddef>
#include <cstdint>

#include "dynamixel_protocol/handler.hpp"
#include "dynamixel_protocol/v1.hpp"
#include "dynamixel_protocol/v2.hpp"
#include "feetech_protocol/feetech.hpp"
#include "fuzz_support.hpp"
#include "scripted_port.hpp"

namespace {

using namespace jointbus;
using dynamixel_protocol::Instruction;
using fuzz::Bytes;
using fuzz::Expected;
using fuzz::Family;

constexpr std::uint64_t kMaxParamsV1 = 253;
constexpr std::uint64_t kMaxParamsV2 = 65532;  // stuffed, so that the length field fits 16 bits
constexpr std::size_t kMaxValueBytes = std::size_t{1} << 17;  // twice what any frame holds

enum class Kind { V1, Feetech, V2 };

bool fits(Family f, const Bytes& params) {
    return f == Family::V1 ? params.size() <= kMaxParamsV1 : fuzz::ref_stuffed_size(params) <= kMaxParamsV2;
}

bus::OperationError encode(Kind k, std::uint8_t id, std::uint8_t instr, const Bytes& params, Bytes& out) {
    const auto ins = static_cast<Instruction>(instr);
    switch (k) {
        case Kind::V1: return dynamixel_protocol::v1::InstructionPacketV1{params, ins, id}.to_bytes(out);
        case Kind::Feetech: return feetech_protocol::feetech::InstructionPacketFeetech{params, ins, id}.to_bytes(out);
        case Kind::V2: break;
    }
    return dynamixel_protocol::v2::InstructionPacketV2{params, ins, id}.to_bytes(out);
}

template <class Handler>
void handler_write(const Handler& h, Family f, std::uint8_t id, std::uint8_t addr, const Bytes& data) {
    Bytes params;
    fuzz::put_field(params, f, addr);
    params.insert(params.end(), data.begin(), data.end());
    testkit::ScriptedPort port;
    const bus::OperationError e = h.write(port, id, addr, data);
    if (!fits(f, params)) {
        fuzz::check_outcome(e, Expected::refused());
        FUZZ_CHECK(port.writes.empty() && port.waiting_queries == 0);
        return;
    }
    // Nobody answers: the frame goes out, the status read times out; a write
    // to the broadcast id waits for no status.
    fuzz::check_outcome(e, id == 0xFE ? Expected::ok() : Expected::port(io::IoError::Code::TimedOut));
    FUZZ_CHECK(port.writes.size() == 1);
    fuzz::check_instruction(f, port.writes[0], id, 0x03, params);
}

template <class Handler>
void handler_sync_write(const Handler& h, Family f, std::uint8_t addr, const Bytes& ids, const bus::ByteList& values) {
    const std::uint64_t max_len = f == Family::V1 ? 255 : 65535;
    const std::size_t len = values.empty() ? 0 : values[0].size();
    bool same = true;
    for (std::size_t i = 0; i < values.size(); ++i) same &= values[i].size() == len;
    bool valid = !ids.empty() && ids.size() == values.size() && same && len <= max_len;
    Bytes params;
    if (valid) {
        fuzz::put_field(params, f, addr);
        fuzz::put_field(params, f, static_cast<std::uint32_t>(len));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            params.push_back(ids[i]);
            params.insert(params.end(), values[i].begin(), values[i].end());
        }
        valid = fits(f, params);
    }
    testkit::ScriptedPort port;
    port.feed(Bytes{0xAA});  // stale input: a refusal must not even drain it
    const bus::OperationError e = h.sync_write(port, ids, addr, values);
    if (!valid) {
        fuzz::check_outcome(e, Expected::refused());
        FUZZ_CHECK(port.writes.empty() && port.waiting_queries == 0 && port.rx.size() == 1);
        return;
    }
    fuzz::check_outcome(e, Expected::ok());
    FUZZ_CHECK(port.writes.size() == 1);
    fuzz::check_instruction(f, port.writes[0], 0xFE, 0x83, params);
}

template <class Handler>
void run(const Handler& h, Kind k, std::uint8_t mode, std::uint8_t flags, fuzz::Reader& in) {
    const Family f = k == Kind::V2 ? Family::V2 : Family::V1;
    const bool large = flags & 0x01;
    const std::uint8_t id = in.byte();
    const std::uint8_t code = in.byte();  // instruction, or address
    if (mode != 2) {
        const std::size_t n = large ? in.word() : in.byte();
        const Bytes params = fuzz::cycle(in.rest(), n);
        if (mode == 1) return handler_write(h, f, id, code, params);
        Bytes out{0x01, 0x02, 0x03};  // must be replaced, never appended to
        const bus::OperationError e = encode(k, id, code, params, out);
        if (!fits(f, params)) return fuzz::check_outcome(e, Expected::refused());
        fuzz::check_outcome(e, Expected::ok());
        return fuzz::check_instruction(f, out, id, code, params);
    }
    const std::size_t nids = in.byte();
    const std::size_t nvalues = flags & 0x02 ? in.byte() : nids;
    std::size_t len = (large ? in.word() : in.byte()) + (flags & 0x08 ? 1 : 0);
    if (nvalues != 0 && nvalues * len > kMaxValueBytes) len = kMaxValueBytes / nvalues;
    const std::size_t odd = flags & 0x04 && nvalues != 0 ? in.byte() % nvalues : SIZE_MAX;
    const Bytes ids = in.take(nids);
    const Bytes pattern = in.rest();
    bus::ByteList values;
    for (std::size_t i = 0; i < nvalues; ++i) values.push_back(fuzz::cycle(pattern, i == odd ? len + 1 : len));
    handler_sync_write(h, f, code, ids, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Reader in(data, size);
    const std::uint8_t sel = in.byte();
    const std::uint8_t flags = in.byte();
    const std::uint8_t mode = sel % 3;
    switch (sel / 3 % 3) {
        case 0:
            run(dynamixel_protocol::DynamixelProtocolHandler{std::nullopt, dynamixel_protocol::ProtocolVersion::V1},
                Kind::V1, mode, flags, in);
            break;
        case 1: run(feetech_protocol::FeetechProtocolHandler{}, Kind::Feetech, mode, flags, in); break;
        default:
            run(dynamixel_protocol::DynamixelProtocolHandler{std::nullopt, dynamixel_protocol::ProtocolVersion::V2},
                Kind::V2, mode, flags, in);
    }
    return 0;
}
