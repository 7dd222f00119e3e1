#include "plugins/framework/serial/ZvSerialPort.h"

#include "foundation/ZvArray.h"
#include "foundation/ZvString.h"
#include "platform/PlatformRegistry.h"
#include "platform/PlatformSerial.h"
#include "plugins/framework/serial/ZvSerialPortDelegate.h"
#include "tests/plugins/serial/SerialPtyFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Zelvora;
using Zelvora::SerialPort::ZvSerialPort;
using Zelvora::SerialPort::ZvSerialPortDelegate;

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds for "returns in time": far above any wait the code makes, so that a loaded
// machine never trips them, far below the time-outs that would show a hang.
constexpr double kPromptSeconds = 10.0;
constexpr uint32_t kLongTimeOutMs = 60000;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ZvObjectPtr<ZvSerialPort> openPort(const ZvString* name, uint32_t timeOut, int32_t baud = 57600, char parity = 'N',
                                   int32_t dataBits = 8, int32_t stopBits = 1)
{
    ZvObjectPtr<ZvSerialPort> port;
    ZvSerialPort::serialPortWithName(port, name, timeOut, 0x7F, baud, parity, dataBits, stopBits);
    return port;
}

std::vector<uint8_t> readAll(ZvSerialPort& port, uint32_t maxLength = ZvSerialPort::kReadLength)
{
    std::vector<uint8_t> buffer(ZvSerialPort::kReadBufferSize, 0);
    const uint32_t got = port.read(buffer.data(), maxLength);
    buffer.resize(got);
    return buffer;
}

// One read that must have waited its whole time-out (a wait cannot end early) and still have
// come back in time.
std::vector<uint8_t> readAfterWholeTimeOut(ZvSerialPort& port)
{
    const Clock::time_point start = Clock::now();
    std::vector<uint8_t> got = readAll(port);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, port.timeOut() / 1000.0);
    EXPECT_LT(elapsed, kPromptSeconds);
    return got;
}

// Collects what the reader thread hands over.
class RecordingDelegate : public ZvSerialPortDelegate
{
public:
    void bytesReceived(const uint8_t* bytes, int32_t count) override
    {
        std::lock_guard lock(mutex_);
        EXPECT_GT(count, 0);
        received_.insert(received_.end(), bytes, bytes + count);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    // Waits up to `seconds` for at least `count` bytes; what came.
    std::vector<uint8_t> waitFor(size_t count, double seconds)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return received_.size() >= count; });
        return received_;
    }

    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> received_;
    std::vector<std::thread::id> threads_;
};

class ZvSerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isOpen()) << "posix_openpt failed"; }
    void TearDown() override { ZvSerialPort::overrideAvailablePorts(nullptr); }

    SerialPtyPair pty;
};

TEST_F(ZvSerialPortTest, OpensRawAt57600With8N1)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->retainCount(), 1);
    EXPECT_EQ(port->timeOut(), 250u);

    termios mode{};
    ASSERT_EQ(tcgetattr(pty.master(), &mode), 0);
    EXPECT_EQ(cfgetispeed(&mode), speed_t(B57600));
    EXPECT_EQ(cfgetospeed(&mode), speed_t(B57600));
    EXPECT_EQ(mode.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
}

// A pseudo-terminal of a recent kernel carries only 8-bit frames without parity and refuses
// the others quietly; a port never opens with a frame other than the one asked for.
TEST_F(ZvSerialPortTest, FrameSettingsReachTheDeviceOrThePortDoesNotOpen)
{
    struct Case
    {
        char parity;
        int32_t dataBits;
        int32_t stopBits;
        tcflag_t size;
        tcflag_t parityBits;
        bool twoStopBits;
        bool everyDeviceHasIt;
    };
    const Case cases[] = {
        {'N', 8, 1, CS8, 0, false, true},
        {'n', 8, 2, CS8, 0, true, true},
        {'E', 7, 1, CS7, PARENB, false, false},
        {'o', 8, 2, CS8, PARENB | PARODD, true, false},
        {'e', 5, 2, CS5, PARENB, true, false},
        {'N', 6, 1, CS6, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.parity) + std::to_string(c.dataBits) + std::to_string(c.stopBits));
        ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250, 115200, c.parity, c.dataBits, c.stopBits);
        if (c.everyDeviceHasIt) {
            ASSERT_TRUE(port);
        }
        if (!port)
            continue;
        termios mode{};
        ASSERT_EQ(tcgetattr(pty.master(), &mode), 0);
        EXPECT_EQ(cfgetospeed(&mode), speed_t(B115200));
        EXPECT_EQ(mode.c_cflag & CSIZE, c.size);
        EXPECT_EQ(mode.c_cflag & (PARENB | PARODD), c.parityBits);
        EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.twoStopBits);
    }
}

TEST_F(ZvSerialPortTest, UnsupportedSettingsDoNotOpen)
{
    struct Case
    {
        int32_t baud;
        char parity;
        int32_t dataBits;
        int32_t stopBits;
    };
    const Case cases[] = {
        {12345, 'N', 8, 1}, {0, 'N', 8, 1}, {-57600, 'N', 8, 1}, {57600, 'X', 8, 1}, {57600, '\0', 8, 1},
        {57600, 'N', 4, 1}, {57600, 'N', 9, 1}, {57600, 'N', 8, 0}, {57600, 'N', 8, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(int(c.parity)) + " " + std::to_string(c.dataBits) +
                     " " + std::to_string(c.stopBits));
        EXPECT_FALSE(openPort(pty.slaveName().get(), 250, c.baud, c.parity, c.dataBits, c.stopBits));
    }
    // The refused settings left the device free and unchanged for a good open.
    EXPECT_TRUE(openPort(pty.slaveName().get(), 250));
}

TEST_F(ZvSerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses)
{
    ZvObjectPtr<ZvSerialPort> first = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(first);
    EXPECT_FALSE(openPort(pty.slaveName().get(), 250));
    first.reset();
    EXPECT_TRUE(openPort(pty.slaveName().get(), 250));
}

TEST_F(ZvSerialPortTest, OpenOnAnOpenPortReleasesItAndGivesNull)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    port->retain(); // the reference that the failing open gives up
    EXPECT_EQ(port->open(pty.slaveName().get(), 250, 0x7F, 57600, 'N', 8, 1), nullptr);
    EXPECT_EQ(port->retainCount(), 1);
    // Still the first, working port.
    const std::vector<uint8_t> message = {0x90, 0x51, 0x7F};
    EXPECT_EQ(port->write(message.data(), uint32_t(message.size())), message.size());
    EXPECT_EQ(pty.receive(message.size(), kPromptSeconds), message);
}

TEST_F(ZvSerialPortTest, BadNamesAreRefused)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "serial-names";
    std::filesystem::create_directories(folder);
    const std::filesystem::path link = folder / "port";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.slavePath(), link);
    const std::filesystem::path plainFile = folder / "plain";
    { std::FILE* file = std::fopen(plainFile.c_str(), "w"); ASSERT_NE(file, nullptr); std::fclose(file); }

    const std::string pts = pty.slavePath(); // "/dev/pts/N"
    const std::string number = pts.substr(pts.rfind('/') + 1);
    const int master = pty.master();
    const std::string names[] = {
        "",
        "COM3",
        "pts/" + number,
        "dev/pts/" + number,
        link.string(),                                   // a link from outside /dev to the device
        plainFile.string(),
        "/proc/self/fd/" + std::to_string(master),     // the master itself, reached outside /dev
        "/dev/null",                                     // a device, but no terminal
        "/dev/",
        "/dev/no-such-port",
        "/dev/../dev/pts/" + number,
        "/dev/./pts/" + number,
        "/dev//pts/" + number,
        "/dev/pts/" + number + "/",
        "/dev/pts/" + number + "/..",
        "/devx/pts/" + number,
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(openPort(serialText(name).get(), 250));
    }
    ZvObjectPtr<ZvSerialPort> none;
    ZvSerialPort::serialPortWithName(none, nullptr, 250, 0x7F, 57600, 'N', 8, 1);
    EXPECT_FALSE(none);
    // A zero unit inside the name does not cut it down to a valid one.
    std::u16string withZero(pts.begin(), pts.end());
    withZero += u'\0';
    withZero += u"x";
    EXPECT_FALSE(openPort(ZvString::stringWithCharacters(withZero.data(), uint32_t(withZero.size())).get(), 250));
    // None of the refusals held the device.
    EXPECT_TRUE(openPort(pty.slaveName().get(), 250));
    std::filesystem::remove_all(folder);
}

TEST_F(ZvSerialPortTest, BytesTravelUnchangedBothWays)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), kLongTimeOutMs);
    ASSERT_TRUE(port);
    // Bytes a terminal would otherwise act on: CR, LF, interrupt, XON/XOFF, EOF, zero, 0xFF.
    const std::vector<uint8_t> message = {0x00, 0x0D, 0x0A, 0x03, 0x11, 0x13, 0x04, 0x1A, 0xFF, 0x80, 0x41, 0x7F};

    EXPECT_EQ(port->write(message.data(), uint32_t(message.size())), message.size());
    EXPECT_EQ(pty.receive(message.size(), kPromptSeconds), message);

    pty.send(message);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(readAll(*port), message);
    EXPECT_LT(secondsSince(start), kPromptSeconds); // the event character ended the wait
}

TEST_F(ZvSerialPortTest, ReadWaitsForTheEventCharacterAcrossTwoWrites)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), kLongTimeOutMs);
    ASSERT_TRUE(port);
    std::vector<uint8_t> got;
    std::thread reader([&] { got = readAll(*port); });
    pty.send({0xB0, 0x01});
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // usually the reader waits now
    pty.send({0x40, 0x7F});
    const Clock::time_point start = Clock::now();
    reader.join();
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xB0, 0x01, 0x40, 0x7F}));
}

TEST_F(ZvSerialPortTest, BytesLeftQueuedAreReadWithoutANewWait)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), kLongTimeOutMs);
    ASSERT_TRUE(port);
    const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7F};
    pty.send(block);
    std::vector<uint8_t> got;
    const Clock::time_point start = Clock::now();
    for (int readIndex = 0; readIndex < 3; ++readIndex) {
        const std::vector<uint8_t> chunk = readAll(*port, 4);
        EXPECT_EQ(chunk.size(), readIndex < 2 ? 4u : 2u);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    // The second and third reads found bytes left over and did not wait for another 0x7F,
    // which would have taken the whole minute of the time-out.
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    EXPECT_EQ(got, block);
}

TEST_F(ZvSerialPortTest, ReadWithoutTheEventCharacterGivesWhatCameAfterTheTimeOut)
{
    constexpr uint32_t timeOutMs = 200;
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), timeOutMs);
    ASSERT_TRUE(port);
    pty.send({0x90, 0x20, 0x40});
    EXPECT_EQ(readAfterWholeTimeOut(*port), (std::vector<uint8_t>{0x90, 0x20, 0x40}));
    // A silent port: nothing, after the time-out.
    EXPECT_TRUE(readAfterWholeTimeOut(*port).empty());
}

TEST_F(ZvSerialPortTest, ReaderHandsEveryBlockToTheDelegateOnItsOwnThread)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    RecordingDelegate delegate;
    port->setDelegate(&delegate);
    ASSERT_TRUE(port->startReading());
    EXPECT_FALSE(port->startReading()); // one reader at a time

    std::vector<uint8_t> sent;
    for (uint8_t packet = 0; packet < 60; ++packet) {
        const std::vector<uint8_t> bytes = {0x90, packet, 0x40, 0x7F};
        pty.send(bytes);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
    }
    // Writes go out while the reader runs.
    const std::vector<uint8_t> led = {0xB0, 0x13, 0x01};
    EXPECT_EQ(port->write(led.data(), uint32_t(led.size())), led.size());
    EXPECT_EQ(pty.receive(led.size(), kPromptSeconds), led);
    EXPECT_EQ(delegate.waitFor(sent.size(), 30.0), sent);
    const Clock::time_point stopStart = Clock::now();
    EXPECT_TRUE(port->stopReading());
    EXPECT_LT(secondsSince(stopStart), kPromptSeconds);
    for (std::thread::id thread : delegate.threads())
        EXPECT_NE(thread, std::this_thread::get_id());

    // Stopped: a new reader may start and takes up where the old one left off.
    pty.send({0x80, 0x7F});
    ASSERT_TRUE(port->startReading());
    EXPECT_EQ(delegate.waitFor(sent.size() + 2, 30.0).size(), sent.size() + 2);
    EXPECT_TRUE(port->stopReading());
}

TEST_F(ZvSerialPortTest, StopReadingOnASilentPortReturnsInTime)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->startReading());
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(port->stopReading());
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    EXPECT_TRUE(port->stopReading()); // nothing to stop: still true
}

TEST_F(ZvSerialPortTest, InfiniteTimeOutOpensButStartsNoReader)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), ZvSerialPort::INFINITE);
    ASSERT_TRUE(port);
    EXPECT_FALSE(port->startReading());
    EXPECT_EQ(port->retainCount(), 1); // no thread holds it
    // Reads still work, and wait as long as needed.
    pty.send({0x01, 0x7F});
    EXPECT_EQ(readAll(*port), (std::vector<uint8_t>{0x01, 0x7F}));
}

TEST_F(ZvSerialPortTest, StalledWriteReturnsInTimeAndDropsItsTail)
{
    constexpr uint32_t timeOutMs = 300;
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), timeOutMs);
    ASSERT_TRUE(port);
    // Far more than the pseudo-terminal holds while nobody reads the other side.
    const std::vector<uint8_t> flood(4 << 20, 0x55);
    const Clock::time_point start = Clock::now();
    const uint32_t written = port->write(flood.data(), uint32_t(flood.size()));
    const double elapsed = secondsSince(start);
    EXPECT_LT(written, flood.size());
    EXPECT_GE(elapsed, timeOutMs / 1000.0);
    EXPECT_LT(elapsed, kPromptSeconds);

    // What the device still held of the flood was dropped: the next message goes out at once
    // and arrives whole, behind less than the flood's accepted part.
    const std::vector<uint8_t> message = {0xB0, 0x07, 0x01};
    ASSERT_EQ(port->write(message.data(), uint32_t(message.size())), message.size());
    std::vector<uint8_t> arrived;
    const Clock::time_point readStart = Clock::now();
    auto endsWithMessage = [&] {
        return arrived.size() >= message.size() &&
               std::equal(message.begin(), message.end(), arrived.end() - ptrdiff_t(message.size()));
    };
    while (!endsWithMessage() && secondsSince(readStart) < kPromptSeconds) {
        const std::vector<uint8_t> more = pty.receiveUntilQuiet(0.1, 1.0);
        arrived.insert(arrived.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(endsWithMessage());
    EXPECT_LT(arrived.size() - message.size(), written);
}

TEST_F(ZvSerialPortTest, PeerThatHangsUpEndsReadsAndWritesWithoutSpinning)
{
    constexpr uint32_t timeOutMs = 200;
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), timeOutMs);
    ASSERT_TRUE(port);
    RecordingDelegate delegate;
    port->setDelegate(&delegate);
    ASSERT_TRUE(port->startReading());
    pty.send({0x90, 0x01, 0x7F});
    EXPECT_EQ(delegate.waitFor(3, 30.0).size(), 3u);
    pty.closeMaster();

    const std::vector<uint8_t> message = {0xB0, 0x01, 0x02};
    EXPECT_EQ(port->write(message.data(), uint32_t(message.size())), 0u);
    const Clock::time_point stopStart = Clock::now();
    EXPECT_TRUE(port->stopReading());
    EXPECT_LT(secondsSince(stopStart), kPromptSeconds);
    EXPECT_EQ(delegate.waitFor(3, 0).size(), 3u);

    // A read of a hung-up port gives nothing, and only after the time-out: a reader loop
    // around it sleeps instead of spinning.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_TRUE(readAfterWholeTimeOut(*port).empty());
}

TEST_F(ZvSerialPortTest, DrainOfAQuietPortEndsAtOnceQuiet)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    pty.send({0x01, 0x02, 0x7F, 0x03, 0x04, 0x7F});
    EXPECT_TRUE(port->drain());
    pty.send({0x05, 0x7F});
    // The drained bytes are gone; what came later is there.
    EXPECT_EQ(readAll(*port), (std::vector<uint8_t>{0x05, 0x7F}));
}

TEST_F(ZvSerialPortTest, DrainOfAPortThatNeverStopsTalkingEnds)
{
    ZvObjectPtr<ZvSerialPort> port = openPort(pty.slaveName().get(), 250);
    ASSERT_TRUE(port);
    // Enough queued that every read finds more, whatever the talker thread gets of the
    // processor; the talker keeps it coming.
    std::vector<uint8_t> chatter(3000);
    for (size_t i = 0; i < chatter.size(); ++i)
        chatter[i] = (i % 7 == 6) ? 0x7F : uint8_t(i);
    pty.send(chatter);
    ASSERT_EQ(fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK), 0);
    std::atomic<bool> talking{true};
    std::thread talker([&] {
        const uint8_t packet[] = {0x90, 0x51, 0x40, 0x7F};
        while (talking.load()) {
            [[maybe_unused]] ssize_t ignored = ::write(pty.master(), packet, sizeof packet);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(port->drain());
    EXPECT_LT(secondsSince(start), kPromptSeconds);
    talking = false;
    talker.join();
}

// A port whose every read takes a while and finds a byte: the drain's clock ends it before
// its count of reads does.
class SlowChatteringPort : public ZvSerialPort
{
public:
    static constexpr auto kReadTime = std::chrono::milliseconds(300);

    static ZvObjectPtr<SlowChatteringPort> make()
    {
        return ZvObjectPtr<SlowChatteringPort>::adopt(new SlowChatteringPort);
    }
    uint32_t read(uint8_t* buffer, uint32_t maxLength) override
    {
        ++reads;
        std::this_thread::sleep_for(kReadTime);
        buffer[0] = 0x55;
        return 1;
    }
    int reads = 0;
};

TEST(ZvSerialPortDrainTest, DrainStopsAfterItsTimeWhenEveryReadIsSlow)
{
    ZvObjectPtr<SlowChatteringPort> port = SlowChatteringPort::make();
    EXPECT_FALSE(port->drain());
    // Each read takes at least 0.3 s, so one second has passed after the fourth at the latest.
    EXPECT_GE(port->reads, 1);
    EXPECT_LE(port->reads, 4);
    EXPECT_LT(port->reads, ZvSerialPort::kDrainReads);
}

TEST_F(ZvSerialPortTest, AvailablePortsListsTheSystemsPortsOrTheTestsOwn)
{
    ZvObjectPtr<ZvArray> system = ZvSerialPort::availablePorts();
    ASSERT_TRUE(system);
    const std::vector<Platform::SerialPortEntry> expected = Platform::listSerialPorts();
    ASSERT_EQ(system->count(), expected.size());
    for (uint32_t i = 0; i < system->count(); ++i) {
        auto* name = dynamic_cast<ZvString*>(system->objectAtIndex(i));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->UTF8String(), expected[i].path.c_str());
    }

    SerialPtyPair second;
    ASSERT_TRUE(second.isOpen());
    ZvObjectPtr<ZvMutableArray> mine = ZvMutableArray::array();
    mine->addObject(pty.slaveName().get());
    mine->addObject(second.slaveName().get());
    ZvSerialPort::overrideAvailablePorts(mine.get());
    mine->removeAllObjects(); // the override keeps its own copy
    ZvObjectPtr<ZvArray> listed = ZvSerialPort::availablePorts();
    ASSERT_EQ(listed->count(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        auto* name = dynamic_cast<ZvString*>(listed->objectAtIndex(i));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->UTF8String(), (i == 0 ? pty : second).slavePath().c_str());
        EXPECT_TRUE(openPort(name, 250)); // each one opens
    }

    ZvSerialPort::overrideAvailablePorts(nullptr);
    EXPECT_EQ(ZvSerialPort::availablePorts()->count(), expected.size());
}

} // namespace

// The platform connection's own rules, below the port object.
TEST(PlatformSerialTest, DevicePathRules)
{
    struct Case
    {
        const char* path;
        bool accepted;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", true},
        {"/dev/pts/3", true},
        {"/dev/serial/by-id/usb-0403_6001-if00-port0", true},
        {"/dev/", false},
        {"/dev", false},
        {"/tmp/ttyUSB0", false},
        {"dev/ttyUSB0", false},
        {"/dev/../etc/passwd", false},
        {"/dev/./ttyS0", false},
        {"/dev//ttyS0", false},
        {"/dev/ttyS0/", false},
        {"/dev/serial/..", false},
        {"/devices/ttyS0", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::isSerialDevicePath(c.path), c.accepted) << c.path;
    EXPECT_FALSE(Platform::isSerialDevicePath(std::string("/dev/ttyS0\0x", 12)));
}
