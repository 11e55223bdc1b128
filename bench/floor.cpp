// Benchmark floor: the least a process can do to put one instruction frame
// on a serial line and collect its status frames, timed per transaction.
//
//   jointbus-bench-floor SLAVE_PATH
//
// Opens the line as the library does (raw 8N1, VMIN = VTIME = 0, blocking
// descriptor) and takes commands on stdin, one per line:
//
//   run HEX REPLY_LEN COUNT GAP_NS QUERY
//       COUNT transactions, each after a pause of GAP_NS (slept; busy
//       waiting from the end of the previous one when negative); answers on
//       stdout with COUNT pairs of int64: wall time and process CPU time of
//       each transaction (ns)
//   check HEX REPLY_LEN
//       one transaction; answers the reply as one hex line
//
// A transaction is: with QUERY 1 (and in check), one ioctl(FIONREAD), the
// query of waiting bytes that an exchange makes before it writes; one
// write() of the instruction, then poll() and read() until REPLY_LEN bytes
// are in, asking each read for everything still missing. Nothing else is
// checked inside the timed loop. A reply length of 0 (a sync write) is the
// query and the write alone; HEX "-" is no transaction at all, which
// measures the stopwatch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "line.hpp"

namespace {

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "floor: %s: %s\n", what, errno ? strerror(errno) : "failed");
    exit(1);
}

std::int64_t now_ns(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::vector<std::uint8_t> from_hex(const char* s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; s[i] && s[i + 1]; i += 2) {
        char pair[3] = {s[i], s[i + 1], 0};
        out.push_back(static_cast<std::uint8_t>(strtoul(pair, nullptr, 16)));
    }
    return out;
}

// One transaction; the caller times it.
inline void transact(int fd, const std::vector<std::uint8_t>& instr, std::uint8_t* reply, std::size_t reply_len,
                     bool query) {
    if (instr.empty()) return;
    if (!floor_line::transact(fd, instr.data(), instr.size(), reply, reply_len, query)) die("transaction");
}

void write_out(const void* data, std::size_t n) {
    if (fwrite(data, 1, n, stdout) != n) die("stdout");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SLAVE_PATH\n", argv[0]);
        return 2;
    }
    const int fd = floor_line::open_line(argv[1]);
    if (fd < 0) die("open");
    char line[1 << 16];
    char cmd[16];
    std::string hex(sizeof line, '\0');
    while (fgets(line, sizeof line, stdin)) {
        std::size_t reply_len = 0, count = 1;
        long long gap = 0;
        int query = 1;
        const int fields =
            sscanf(line, "%15s %65535s %zu %zu %lld %d", cmd, hex.data(), &reply_len, &count, &gap, &query);
        if (fields < 3) die("bad command");
        const std::vector<std::uint8_t> instr = from_hex(hex[0] == '-' ? "" : hex.c_str());
        std::vector<std::uint8_t> reply(reply_len + 1);
        if (strcmp(cmd, "check") == 0) {
            transact(fd, instr, reply.data(), reply_len, true);
            for (std::size_t i = 0; i < reply_len; ++i) printf("%02x", reply[i]);
            printf("\n");
        } else if (strcmp(cmd, "run") == 0 && fields == 6) {
            std::vector<std::int64_t> out(2 * count);
            std::int64_t end = now_ns(CLOCK_MONOTONIC);
            for (std::size_t i = 0; i < count; ++i) {
                if (gap > 0) {
                    const timespec pause{0, static_cast<long>(gap)};
                    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
                }
                while (gap < 0 && now_ns(CLOCK_MONOTONIC) - end < -gap) {
                }
                const std::int64_t c0 = now_ns(CLOCK_PROCESS_CPUTIME_ID);
                const std::int64_t t0 = now_ns(CLOCK_MONOTONIC);
                transact(fd, instr, reply.data(), reply_len, query != 0);
                end = now_ns(CLOCK_MONOTONIC);
                const std::int64_t c1 = now_ns(CLOCK_PROCESS_CPUTIME_ID);
                out[2 * i] = end - t0;
                out[2 * i + 1] = c1 - c0;
            }
            write_out(out.data(), out.size() * sizeof out[0]);
        } else {
            die("bad command");
        }
        fflush(stdout);
    }
    return 0;
}
