// Benchmark responder: plays devices 1..N on a pseudo-terminal and answers
// every instruction at once, one write() per status frame.
//
//   jointbus-bench-responder v2|feetech|v1 N
//
// Prints the slave path on one line, then serves until SIGTERM or the death
// of its parent. It holds the slave open itself so that the line is never
// hung up between clients.
//
// Device memory starts at zero except the present position, which reads
// 2048 + 16 * id (four bytes at 132 for protocol 2.0, two at 36 for protocol
// 1.0 as on an MX, two at 56 for Feetech), so a client knows the reply bytes
// in advance. Writes and sync writes store;
// broadcast writes answer nothing.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The broadcast id is never owned: at most 253 devices give mem_ at most 254 entries, so
// owns(0xFE) is false, a write to it stores in every device, and it gets no status.
constexpr std::uint8_t kBroadcast = 0xFE;
// Each device's memory is this many bytes; any access with addr + len past it is refused with
// kErrDataRange or ignored.
constexpr std::size_t kMemory = 1024;
enum : std::uint8_t { kPing = 0x01, kRead = 0x02, kWrite = 0x03, kSyncRead = 0x82, kSyncWrite = 0x83 };
// These values go into the status error byte as they are, for either protocol.
enum : std::uint8_t { kErrInstruction = 0x02, kErrDataRange = 0x04 };

// Frame checks written here rather than taken from the library, so that the
// responder verifies what the library sends instead of trusting it.
std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    // The table is built once, on the first call, and reused by every later frame check.
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t r = static_cast<std::uint16_t>(i << 8);
            // Each entry is its index pushed through eight MSB-first steps of the polynomial
            // 0x8005.
            for (int b = 0; b < 8; ++b) r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1);
            t[i] = r;
        }
        return t;
    }();
    std::uint16_t crc = 0;
    // The CRC starts at zero, and each byte picks its entry by the current top byte XOR that byte.
    for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

std::uint8_t checksum(std::span<const std::uint8_t> bytes) {
    // Only the low byte of the sum survives the inversion: bytes 01 02 03 sum to 6, and the
    // checksum is 0xF9.
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint8_t>(~sum);
}

// Partial writes continue from where they stopped, and EINTR is retried; any other write error
// ends the process.
void write_all(int fd, const Bytes& b) {
    std::size_t off = 0;
    while (off < b.size()) {
        ssize_t n = ::write(fd, b.data() + off, b.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            perror("responder: write");
            exit(1);
        }
    }
}

class Bus {
public:
    // mem_ is indexed by id, so it has devices + 1 entries. For id 1 the position is 2048 + 16 =
    // 0x0810, stored little-endian at `at`: 10 08 00 00 in protocol 2.0, 10 08 in 1.0.
    Bus(bool v2, std::size_t at, int devices)
        : v2_(v2), mem_(static_cast<std::size_t>(devices) + 1, Bytes(kMemory, 0)) {
        for (int id = 1; id <= devices; ++id) {
            const std::uint32_t pos = 2048 + 16 * static_cast<std::uint32_t>(id);
            Bytes& m = mem_[static_cast<std::size_t>(id)];
            const int width = v2 ? 4 : 2;
            for (int i = 0; i < width; ++i) m[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pos >> (8 * i));
        }
    }

    // Consumes every complete frame at the front of `in` and answers it.
    void feed(Bytes& in, int fd) {
        std::size_t pos = 0;
        // Each pass takes one frame or one byte of noise. A 0 means an incomplete frame, which
        // stays in `in` until the next read brings the rest.
        for (;;) {
            const std::size_t used = v2_ ? next_v2(in, pos, fd) : next_v1(in, pos, fd);
            if (used == 0) break;
            pos += used;
        }
        // Only the consumed prefix is erased, so partial frames survive between reads.
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
    }

private:
    bool owns(std::uint8_t id) const { return id >= 1 && id < mem_.size(); }

    // Bytes consumed at `pos` (a frame or one byte of noise); 0 to wait for more.
    std::size_t next_v2(const Bytes& in, std::size_t pos, int fd) {
        const std::size_t avail = in.size() - pos;
        const std::uint8_t* p = in.data() + pos;
        if (avail < 7) return 0;
        // A bad header drops a single byte, so the parser resynchronises on the next FF FF FD 00.
        if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFD || p[3] != 0x00) return 1;
        const std::size_t len = p[5] | (static_cast<std::size_t>(p[6]) << 8);
        // The length counts the instruction byte and the two CRC bytes, so anything under 3 cannot
        // be a frame.
        if (len < 3) return 1;
        if (avail < 7 + len) return 0;
        const std::size_t total = 7 + len;
        // The CRC is the last two bytes, low byte first, taken over everything before it.
        const std::uint16_t crc = static_cast<std::uint16_t>(p[total - 2] | (p[total - 1] << 8));
        if (crc16(std::span(p, total - 2)) != crc) return 1;
        // Instruction parameters, unstuffed.
        Bytes params;
        // Parameters run from after the instruction byte up to the CRC. Whenever FF FF FD has just
        // been kept and the next wire byte is FD, that FD is skipped.
        for (std::size_t i = 8; i < total - 2; ++i) {
            params.push_back(p[i]);
            const std::size_t n = params.size();
            if (n >= 3 && params[n - 1] == 0xFD && params[n - 2] == 0xFF && params[n - 3] == 0xFF && i + 1 < total - 2 &&
                p[i + 1] == 0xFD)
                ++i;
        }
        // The id is at offset 4 and the instruction at offset 7.
        handle(p[4], p[7], params, fd);
        return total;
    }

    std::size_t next_v1(const Bytes& in, std::size_t pos, int fd) {
        const std::size_t avail = in.size() - pos;
        const std::uint8_t* p = in.data() + pos;
        if (avail < 4) return 0;
        if (p[0] != 0xFF || p[1] != 0xFF) return 1;
        // The length counts the instruction, the parameters and the checksum, so the frame is 4 +
        // len bytes.
        const std::size_t len = p[3];
        if (len < 2) return 1;
        if (avail < 4 + len) return 0;
        const std::size_t total = 4 + len;
        // The checksum covers the id through the last parameter, that is total - 3 bytes from
        // offset 2.
        if (checksum(std::span(p + 2, total - 3)) != p[total - 1]) return 1;
        handle(p[2], p[4], Bytes(p + 5, p + total - 1), fd);
        return total;
    }

    // An address or length field is one byte in protocol 1.0 and two (little-endian) in 2.0. It
    // advances `at`, and callers check params.size() before calling it.
    std::size_t word(const Bytes& params, std::size_t& at) const {
        std::size_t v = params[at++];
        if (v2_) v |= static_cast<std::size_t>(params[at++]) << 8;
        return v;
    }

    // In protocol 2.0 the error byte and data are stuffed together. The length counts the stuffed
    // bytes plus the 0x55 instruction and two CRC bytes, and the CRC covers the whole frame from
    // its header.
    void status(std::uint8_t id, std::uint8_t err, std::span<const std::uint8_t> data, int fd) const {
        Bytes f;
        if (v2_) {
            Bytes region{err};
            region.insert(region.end(), data.begin(), data.end());
            Bytes stuffed;
            for (std::uint8_t b : region) {
                stuffed.push_back(b);
                const std::size_t n = stuffed.size();
                if (n >= 3 && stuffed[n - 1] == 0xFD && stuffed[n - 2] == 0xFF && stuffed[n - 3] == 0xFF)
                    stuffed.push_back(0xFD);
            }
            const std::size_t len = stuffed.size() + 3;
            f = {0xFF, 0xFF, 0xFD, 0x00, id, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), 0x55};
            f.insert(f.end(), stuffed.begin(), stuffed.end());
            const std::uint16_t crc = crc16(f);
            f.push_back(static_cast<std::uint8_t>(crc));
            f.push_back(static_cast<std::uint8_t>(crc >> 8));
        } else {
            // The protocol 1.0 length counts the data plus the error byte and the checksum, and
            // the checksum covers everything from the id on.
            f = {0xFF, 0xFF, id, static_cast<std::uint8_t>(data.size() + 2), err};
            f.insert(f.end(), data.begin(), data.end());
            f.push_back(checksum(std::span(f).subspan(2)));
        }
        write_all(fd, f);
    }

    void read_reply(std::uint8_t id, std::size_t addr, std::size_t len, int fd) const {
        // For example, addr 132 and len 4 fit in 1024 bytes and answer with those four bytes; addr
        // 1022 and len 4 get kErrDataRange with no data.
        if (addr + len > kMemory) return status(id, kErrDataRange, {}, fd);
        status(id, 0, std::span(mem_[id]).subspan(addr, len), fd);
    }

    void handle(std::uint8_t id, std::uint8_t instr, const Bytes& params, int fd) {
        // a is the width of one address or length field.
        const std::size_t a = v2_ ? 2 : 1;  // address width
        std::size_t at = 0;
        switch (instr) {
            case kPing:
                if (!owns(id)) return;
                // A protocol 2.0 ping answers with three data bytes; a protocol 1.0 ping answers
                // with the error byte alone.
                return v2_ ? status(id, 0, Bytes{0x20, 0x04, 0x2E}, fd) : status(id, 0, {}, fd);
            case kRead: {
                if (!owns(id)) return;
                // A read must carry exactly an address and a length.
                if (params.size() != 2 * a) return status(id, kErrInstruction, {}, fd);
                const std::size_t addr = word(params, at), len = word(params, at);
                return read_reply(id, addr, len, fd);
            }
            case kWrite: {
                // An id that is not a device here, broadcast included, is never answered, even on
                // error.
                if (params.size() < a) return owns(id) ? status(id, kErrInstruction, {}, fd) : void();
                const std::size_t addr = word(params, at);
                const std::size_t len = params.size() - a;
                if (addr + len > kMemory) return owns(id) ? status(id, kErrDataRange, {}, fd) : void();
                // The data lands in the addressed device, or in every device when the id is the
                // broadcast id.
                for (std::size_t i = 1; i < mem_.size(); ++i)
                    if (i == id || id == kBroadcast) std::copy(params.begin() + static_cast<std::ptrdiff_t>(a), params.end(), mem_[i].begin() + static_cast<std::ptrdiff_t>(addr));
                if (owns(id)) status(id, 0, {}, fd);
                return;
            }
            case kSyncRead: {
                // Sync read is honoured only when broadcast. Each listed id that is a device
                // answers in list order, one status frame each, and other ids are skipped.
                if (id != kBroadcast || params.size() < 2 * a) return;
                const std::size_t addr = word(params, at), len = word(params, at);
                for (; at < params.size(); ++at)
                    if (owns(params[at])) read_reply(params[at], addr, len, fd);
                return;
            }
            case kSyncWrite: {
                if (id != kBroadcast || params.size() < 2 * a) return;
                const std::size_t addr = word(params, at), len = word(params, at);
                if (addr + len > kMemory) return;
                // Each entry is an id followed by len bytes, and a trailing partial entry is
                // ignored. In protocol 2.0 with len 4 and two ids, the params are 4 + 2 × 5 = 14
                // bytes.
                for (; at + 1 + len <= params.size(); at += 1 + len)
                    if (owns(params[at]))
                        std::copy(params.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                  params.begin() + static_cast<std::ptrdiff_t>(at + 1 + len),
                                  mem_[params[at]].begin() + static_cast<std::ptrdiff_t>(addr));
                return;
            }
            default:
                if (owns(id)) status(id, kErrInstruction, {}, fd);
        }
    }

    bool v2_;
    std::vector<Bytes> mem_;  // index = id; 0 unused
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s v2|feetech|v1 DEVICES\n", argv[0]);
        return 2;
    }
    const std::string_view proto = argv[1];
    const int devices = atoi(argv[2]);
    // Capping ids at 253 keeps every device id below the broadcast id.
    if ((proto != "v2" && proto != "feetech" && proto != "v1") || devices < 1 || devices > 253) {
        fprintf(stderr, "responder: bad arguments\n");
        return 2;
    }
    // When the parent dies this sends SIGTERM, whose default action ends the responder.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("responder: pty");
        return 1;
    }
    // Raw on both sides before any client appears: nothing is echoed or
    // rewritten. Termios calls on the master apply to the slave.
    termios t{};
    // cfmakeraw turns off echo and all input and output processing, so the bytes pass unchanged.
    if (tcgetattr(master, &t) != 0) return perror("responder: tcgetattr"), 1;
    cfmakeraw(&t);
    if (tcsetattr(master, TCSANOW, &t) != 0) return perror("responder: tcsetattr"), 1;
    const char* slave_path = ptsname(master);
    // hold is never read or written; keeping it open is all it does.
    const int hold = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold < 0) return perror("responder: open slave"), 1;

    printf("%s\n", slave_path);
    // The path is flushed at once, because stdout to a pipe is fully buffered and the parent waits
    // for this line.
    fflush(stdout);

    // Only "v2" selects protocol 2.0 framing. Feetech is served with the protocol 1.0 frames and
    // differs only in the position address, 56 instead of 36.
    Bus bus(proto == "v2", proto == "v2" ? 132 : proto == "v1" ? 36 : 56, devices);
    Bytes in;
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            in.insert(in.end(), buf, buf + n);
            // Replies are written to the master and reach the client through the slave.
            bus.feed(in, master);
        } else if (n == 0 || errno != EINTR) {
            return 0;
        }
    }
}
