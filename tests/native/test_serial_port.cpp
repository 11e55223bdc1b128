#include "io/serial_port.hpp"

// Kernel termios2 only; <termios.h> would clash with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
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
        // Every input flag off, parity checking and marking included.
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);

        // Non-blocking, so that a write can give up at its deadline.
        EXPECT_NE(fcntl(p->fd(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(p->fd(), F_GETFD) & FD_CLOEXEC, 0);
    }
}

TEST_F(SerialPortTest, InputFlagsLeftByAnEarlierProgramAreCleared) {
    {
        int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios2 t{};
        ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
        t.c_iflag |= INPCK | IGNPAR | PARMRK | IMAXBEL | IUTF8 | IUCLC;
        ASSERT_EQ(ioctl(fd, TCSETS2, &t), 0);
        close(fd);
    }
    auto p = open_ok();
    ASSERT_TRUE(p);
    termios2 t{};
    ASSERT_EQ(ioctl(p->fd(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_iflag, 0u);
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
        p->begin_step(0, 0);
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

// SIGALRM every `interval` with a handler that does nothing and does not
// restart system calls: every wait in between ends with EINTR.
class SignalStorm {
public:
    explicit SignalStorm(std::chrono::microseconds interval) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_);
        const timeval tv{0, static_cast<suseconds_t>(interval.count())};
        itimerval it{tv, tv};
        setitimer(ITIMER_REAL, &it, nullptr);
    }
    ~SignalStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
};

TEST_F(SerialPortTest, SignalsNeverExtendAWait) {
    // Each case would restart a 50 ms wait forever if EINTR restarted it.
    auto p = open_ok();
    ASSERT_TRUE(p);
    SignalStorm storm(2ms);
    std::uint8_t buf[4];

    p->begin_step(0, 0);
    auto start = Clock::now();
    EXPECT_EQ(p->read_exactly(buf, sizeof buf).code(), IoError::Code::TimedOut);
    EXPECT_LT(Clock::now() - start, 1s);

    // The settle after a failure: a silent line, waited for once.
    p->failed(0);
    std::uint32_t waiting = 1;
    start = Clock::now();
    EXPECT_FALSE(p->bytes_waiting(waiting));
    EXPECT_EQ(waiting, 0u);
    EXPECT_GE(Clock::now() - start, 45ms);
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(SerialPortTest, OneDeadlineForEveryReadOfAStep) {
    // One byte every 20 ms: each read of two bytes would end within the
    // 50 ms time-out, but the step as a whole may not take longer than the
    // time-out plus the bytes' wire time.
    auto p = open_ok();
    ASSERT_TRUE(p);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            std::this_thread::sleep_for(20ms);
            master_write({0x55});
        }
    });
    p->begin_step(0, 0);
    int reads = 0;
    IoError err;
    std::uint8_t buf[2];
    auto start = Clock::now();
    while (reads < 10 && !(err = p->read_exactly(buf, 2))) ++reads;
    auto took = Clock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_EQ(err.code(), IoError::Code::TimedOut);
    EXPECT_LT(reads, 5);
    EXPECT_LT(took, 300ms);
}

TEST_F(SerialPortTest, DeadlineCountsTheRequestsWireTime) {
    // At 9600 baud a 250-byte request takes 260 ms to leave.
    std::unique_ptr<SerialPort> p;
    ASSERT_FALSE(open_port(p, 9600));
    p->begin_step(250, 0);
    std::uint8_t buf[1];
    auto start = Clock::now();
    EXPECT_EQ(p->read_exactly(buf, 1).code(), IoError::Code::TimedOut);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 300ms);  // 260 ms + the 50 ms time-out (+ 1 ms for the byte)
    EXPECT_LT(took, 2s);
}

TEST_F(SerialPortTest, AnnouncedLengthBuysNoMoreThanTheLongestReply) {
    // A header announcing 0xFFFF bytes at 9600 baud would buy 68 s; the
    // step allows the wire time of its longest reply (12 bytes, 12.5 ms).
    std::unique_ptr<SerialPort> p;
    ASSERT_FALSE(open_port(p, 9600));
    std::vector<std::uint8_t> buf(0xFFFF);
    master_write({0xFF, 0xFF, 0xFD});
    p->begin_step(0, 12);
    auto start = Clock::now();
    EXPECT_EQ(p->read_exactly(buf.data(), buf.size()).code(), IoError::Code::TimedOut);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 1s);
}

TEST_F(SerialPortTest, WriteToALineThatDoesNotDrainGivesUpAtItsDeadline) {
    // Nobody reads the master. At 10 Mbaud 1 MB is 1 s of wire time.
    std::unique_ptr<SerialPort> p;
    ASSERT_FALSE(open_port(p, 10'000'000));
    std::vector<std::uint8_t> big(1'000'000, 0x55);
    p->begin_step(big.size(), 0);
    auto start = Clock::now();
    IoError err = p->write_all(big.data(), big.size());
    auto took = Clock::now() - start;
    EXPECT_EQ(err.code(), IoError::Code::TimedOut);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 4s);
}

TEST_F(SerialPortTest, AfterAFailureLateBytesAreDroppedOnce) {
    auto p = open_ok();
    ASSERT_TRUE(p);
    std::uint32_t waiting = 0;

    // No failure: nothing to wait for.
    auto start = Clock::now();
    EXPECT_FALSE(p->bytes_waiting(waiting));
    EXPECT_LT(Clock::now() - start, 20ms);

    // A reply 30 ms late, and bytes already buffered: both belong to the
    // failed exchange.
    master_write({1, 2, 3});
    std::uint8_t b;
    p->begin_step(0, 0);
    ASSERT_FALSE(p->read_exactly(&b, 1));
    p->failed(10);
    std::thread late([this] {
        std::this_thread::sleep_for(30ms);
        master_write({4, 5, 6});
    });
    start = Clock::now();
    EXPECT_FALSE(p->bytes_waiting(waiting));
    auto took = Clock::now() - start;
    late.join();
    EXPECT_EQ(waiting, 0u);
    EXPECT_TRUE(p->buffered().empty());
    EXPECT_GE(took, 40ms);
    EXPECT_LT(took, 1s);

    // Settled once: later bytes are counted at once.
    master_write({7});
    for (auto end = Clock::now() + 1s; waiting == 0 && Clock::now() < end;) ASSERT_FALSE(p->bytes_waiting(waiting));
    EXPECT_EQ(waiting, 1u);

    // A failure long past costs nothing: its bound is measured from it.
    p->failed(0);
    std::this_thread::sleep_for(60ms);
    start = Clock::now();
    EXPECT_FALSE(p->bytes_waiting(waiting));
    EXPECT_LT(Clock::now() - start, 20ms);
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
