#include "io/serial_port.hpp"

// Kernel termios2 only; <termios.h> would clash with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace jointbus::io {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr Duration k50ms{0, 50'000'000};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0) << errno;
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        char name[64];
        ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slave_ = name;
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    IoError open_port(std::unique_ptr<SerialPort>& p, std::uint32_t baud = 115200,
                      Duration timeout = k50ms) {
        return SerialPort::open(slave_.data(), slave_.size(), baud, timeout, p);
    }
    std::unique_ptr<SerialPort> open_ok(Duration timeout = k50ms) {
        std::unique_ptr<SerialPort> p;
        IoError err = open_port(p, 115200, timeout);
        EXPECT_FALSE(err) << err.text();
        return p;
    }
    void master_write(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Bytes the slave sent, waiting up to wait_ms at a time for n of them.
    std::vector<std::uint8_t> master_read(std::size_t n, int wait_ms = 1000) {
        std::vector<std::uint8_t> got;
        std::uint8_t buf[256];
        pollfd p{master_, POLLIN, 0};
        while (got.size() < n && poll(&p, 1, wait_ms) > 0) {
            ssize_t r = read(master_, buf, sizeof buf);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        return got;
    }

    int master_ = -1;
    std::string slave_;
};

TEST_F(SerialPortTest, AppliesRawModeAndExactSpeed) {
    for (std::uint32_t baud : {1'000'000u, 57'600u}) {
        SCOPED_TRACE(baud);
        // The length, not a terminator, bounds the path.
        std::string padded = slave_ + "junk";
        std::unique_ptr<SerialPort> p;
        IoError err = SerialPort::open(padded.data(), slave_.size(), baud, k50ms, p);
        ASSERT_FALSE(err) << err.text();

        termios2 t{};
        ASSERT_EQ(ioctl(p->fd(), TCGETS2, &t), 0);
        EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t{BOTHER});
        EXPECT_EQ(t.c_ospeed, baud);
        EXPECT_EQ(t.c_ispeed, baud);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL),
                  tcflag_t{CS8 | CREAD | CLOCAL});
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | BRKINT), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);

        EXPECT_EQ(fcntl(p->fd(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(p->fd(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(SerialPortTest, SecondOpenRefusedUntilFirstIsGone) {
    auto first = open_ok();
    ASSERT_TRUE(first);
    std::unique_ptr<SerialPort> second;
    IoError err = open_port(second);
    ASSERT_TRUE(err);
    // Without privileges TIOCEXCL refuses the open; root gets past it and
    // meets the lock.
    EXPECT_TRUE(std::string(err.text()) == "Device or resource busy" ||
                std::string(err.text()) == "Unable to acquire exclusive lock on serial port")
        << err.text();
    EXPECT_FALSE(second);

    // The refused opener must not have cleared the holder's exclusive flag.
    int raw = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (raw >= 0) {
        int excl = 0;
        EXPECT_EQ(ioctl(raw, TIOCGEXCL, &excl), 0);
        EXPECT_EQ(excl, 1);
        close(raw);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    first.reset();
    err = open_port(second);
    EXPECT_FALSE(err) << err.text();
}

TEST_F(SerialPortTest, OpenErrors) {
    char dir_template[] = "/tmp/jointbus-spXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string missing = std::string(dir_template) + "/ttyUSB0";
    struct Case {
        std::string path;
        std::uint32_t baud;
        const char* text;
    } cases[] = {
        {missing, 115200, "No such file or directory"},
        {"/dev/null", 115200, "Not a typewriter"},
        // Truncating at the NUL would open the real device.
        {slave_ + std::string("\0x", 2), 115200, "Invalid argument"},
        // Speed 0 would hang the line up.
        {slave_, 0, "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<SerialPort> p;
        IoError err = SerialPort::open(c.path.data(), c.path.size(), c.baud, k50ms, p);
        EXPECT_STREQ(err.text(), c.text);
        EXPECT_FALSE(p);
    }
    struct stat st;
    EXPECT_NE(stat(missing.c_str(), &st), 0) << "open created the path";
    rmdir(dir_template);

    // A failed open leaves the device free.
    auto p = open_ok();
    EXPECT_TRUE(p);
}

TEST_F(SerialPortTest, ReadsWhatMasterSendsUnaltered) {
    auto p = open_ok();
    ASSERT_TRUE(p);
    // CR, LF, XON, XOFF, ^C, NUL, DEL, 0xff: each is eaten or rewritten by
    // some cooked-mode flag.
    const std::vector<std::uint8_t> sent{0x0d, 0x0a, 0x11, 0x13, 0x03, 0x00, 0x7f, 0xff};
    master_write(sent);

    std::uint32_t waiting = 0;
    for (auto end = Clock::now() + 1s; waiting < sent.size() && Clock::now() < end;)
        ASSERT_FALSE(p->bytes_waiting(waiting));
    EXPECT_EQ(waiting, sent.size());

    std::vector<std::uint8_t> got(sent.size());
    ASSERT_FALSE(p->read_exactly(got.data(), 3));
    ASSERT_FALSE(p->bytes_waiting(waiting));
    EXPECT_EQ(waiting, sent.size() - 3);
    IoError err = p->read_exactly(got.data() + 3, got.size() - 3);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(p->read_exactly(nullptr, 0));
    // Nothing echoed back.
    EXPECT_TRUE(master_read(1, 50).empty());
}

TEST_F(SerialPortTest, ReadTimesOutWhenSilentOrShort) {
    auto p = open_ok();
    ASSERT_TRUE(p);
    std::uint8_t buf[4];
    for (std::size_t available : {0u, 2u}) {
        SCOPED_TRACE(available);
        master_write(std::vector<std::uint8_t>(available, 0x55));
        auto start = Clock::now();
        IoError err = p->read_exactly(buf, sizeof buf);
        auto took = Clock::now() - start;
        EXPECT_EQ(err.code(), IoError::Code::TimedOut);
        EXPECT_STREQ(err.text(), "Operation timed out");
        EXPECT_GE(took, 45ms);
        EXPECT_LT(took, 1s);
    }
}

TEST_F(SerialPortTest, HugeTimeoutWaitsInsteadOfWrapping) {
    // 2^29 s is exactly 2^32 * 125 ms: a 32-bit wrap makes it 0 ms.
    for (Duration timeout : {Duration{1ull << 29, 0}, Duration{UINT64_MAX / 2, 0}}) {
        SCOPED_TRACE(timeout.secs);
        auto p = open_ok(timeout);
        ASSERT_TRUE(p);
        // Data already there: no wait at all.
        master_write({1, 2});
        std::uint8_t buf[2];
        ASSERT_FALSE(p->read_exactly(buf, 2));
        // Data arriving later: a time-out that wrapped to a few milliseconds
        // would give up first.
        std::thread late([this] {
            std::this_thread::sleep_for(100ms);
            master_write({3, 4});
        });
        IoError err = p->read_exactly(buf, 2);
        late.join();
        EXPECT_FALSE(err) << err.text();
        EXPECT_EQ(buf[0], 3);
    }
}

TEST_F(SerialPortTest, WriteAllReachesMasterUnaltered) {
    auto p = open_ok();
    ASSERT_TRUE(p);
    std::vector<std::uint8_t> sent(600);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
    sent[0] = '\n';  // would become CR LF with output processing on
    IoError err = p->write_all(sent.data(), sent.size());
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(master_read(sent.size()), sent);
}

TEST_F(SerialPortTest, ReadFailsPromptlyAfterHangUp) {
    auto p = open_ok(Duration{5, 0});
    ASSERT_TRUE(p);
    close(master_);
    master_ = -1;
    std::uint8_t buf[4];
    auto start = Clock::now();
    IoError err = p->read_exactly(buf, sizeof buf);
    EXPECT_TRUE(err);
    // The kernel hangs the slave up, so this is end-of-file rather than EIO.
    EXPECT_NE(err.code(), IoError::Code::TimedOut) << err.text();
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(PortSleep, WaitsAtLeastTheDuration) {
    struct Idle : Port {
        IoError bytes_waiting(std::uint32_t&) override { return {}; }
        IoError read_exactly(std::uint8_t*, std::size_t) override { return {}; }
        IoError write_all(const std::uint8_t*, std::size_t) override { return {}; }
    } port;
    auto start = Clock::now();
    port.sleep(Duration{0, 30'000'000});
    auto took = Clock::now() - start;
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace jointbus::io
