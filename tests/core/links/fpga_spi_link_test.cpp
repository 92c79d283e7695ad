/*
 * Checks how CSpi frames its reads and writes, first against a device that records calls and then
 * against a simulated FPGA. In every test init hands the device over before the first read or
 * write. On the read side, device bytes pass through readFrame into a frame wrapper whose size and
 * content are compared. On the write side, SendDataToFpga ends in a line of the simulator's
 * capture file, which is read back as hex. The last tests cover the SIGIO raised for queued frames
 * and the bound on that queue.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/links/FpgaSpiLink.h"
#include "platform/SimulatedFpga.h"
#include "platform/SpiDevice.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A frame as the FPGA sends it over SPI: 0x02, length L at 14 and 15, L + 16 bytes.
Bytes fpgaReadFrame(uint16_t length, uint8_t fill) {
    Bytes f(static_cast<size_t>(length) + 16, fill);
    f[0] = 0x02;
    // The length is stored low byte first: 3440 is 0x0D70, so byte 14 gets 0x70 and byte 15 gets
    // 0x0D.
    f[14] = static_cast<uint8_t>(length);
    f[15] = static_cast<uint8_t>(length >> 8);
    return f;
}

// Records the calls of the SPI link and answers reads with fixed bytes.
struct RecordingSpi : platform::ISpiDevice {
    Bytes response;
    std::vector<std::string> calls;
    bool isOpen() const override { return true; }
    bool writeSetting(platform::ESpiSetting, uint32_t) override { return true; }
    bool readSetting(platform::ESpiSetting setting, uint32_t& value) override {
        if (failReadBacks) return false;
        // Any setting other than mode and word size reads back as 10000000.
        value = setting == platform::ESpiSetting::Mode ? 1 : setting == platform::ESpiSetting::BitsPerWord ? 8 : 10000000;
        return true;
    }
    // Must be set before init, which does the read backs and takes the device over.
    bool failReadBacks = false;
    bool setChipSelect(uint8_t value) override {
        calls.push_back("cs" + std::to_string(value));
        return true;
    }
    bool transfer(const uint8_t*, uint8_t* rx, uint32_t length, uint32_t, uint8_t) override {
        calls.push_back("xfer" + std::to_string(length));
        const size_t at = served;
        // One response runs on across transfers: after a first transfer of 64 bytes, the next
        // starts at response[64]. Past the end of the response the device answers zeros.
        for (uint32_t i = 0; i < length; ++i) rx[i] = at + i < response.size() ? response[at + i] : 0;
        served += length;
        return true;
    }
    bool armInterrupt() override { return true; }
    size_t served = 0;
};

// A file that can't be opened gives an empty list, so callers check the number of lines before
// they index it.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Two lower-case digits per byte, high half first, as in the capture file, so the two texts can be
// compared directly.
std::string hex(const Bytes& bytes) {
    std::ostringstream out;
    for (uint8_t b : bytes) {
        static const char d[] = "0123456789abcdef";
        out << d[b >> 4] << d[b & 15];
    }
    return out.str();
}

}  // namespace

// Payload lengths from 16 to 3440 are accepted and give length + 16; 15 and 3441 lie just outside
// and give 0. Three bytes with the right lead also give 0, since they end before the length at
// bytes 14 and 15.
TEST(LinksSpiProtocol, ResponseLengthRules) {
    struct Case {
        Bytes response;
        size_t expected;
    };
    Bytes wrongLead = fpgaReadFrame(16, 0);
    wrongLead[0] = 0x01;
    const Case cases[] = {
        {fpgaReadFrame(16, 0), 32},       {fpgaReadFrame(3440, 0), 3456}, {fpgaReadFrame(15, 0), 0},
        {fpgaReadFrame(3441, 0), 0},      {wrongLead, 0},                 {Bytes{0x02, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spiFrameLengthFromResponse(c.response.data(), c.response.size()), c.expected);
    }
    EXPECT_EQ(spiFrameLengthFromResponse(nullptr, 64), 0u);
}

TEST(LinksSpiProtocol, ReadTakesOneOrTwoTransfersUnderChipSelect) {
    struct Case {
        uint16_t length;
        std::vector<std::string> calls;
        size_t frame;
    };
    // The first transfer is always 64 bytes, enough for a payload of 48 with its 16 header bytes.
    // A payload of 49 makes a frame of 65 and needs one more byte; 3440 makes 3456 and needs 3392
    // more. A bad length ends the read after the first transfer, with chip select still released.
    const Case cases[] = {
        {16, {"cs1", "xfer64", "cs0"}, 32},
        {48, {"cs1", "xfer64", "cs0"}, 64},
        {49, {"cs1", "xfer64", "xfer1", "cs0"}, 65},
        {3440, {"cs1", "xfer64", "xfer3392", "cs0"}, 3456},
        {15, {"cs1", "xfer64", "cs0"}, 0},
        {3441, {"cs1", "xfer64", "cs0"}, 0},
    };
    for (const auto& c : cases) {
        auto device = std::make_unique<RecordingSpi>();
        // Taken before the move, which empties the unique_ptr; it stays usable while spi holds the
        // device.
        RecordingSpi* spy = device.get();
        spy->response = fpgaReadFrame(c.length, 0x5C);
        CSpi spi;
        spi.init(std::move(device), false);
        // Drops whatever init recorded, so that the comparison sees the calls of one read.
        spy->calls.clear();
        _stFrameWrapper wrapper(true);
        EXPECT_EQ(spi.readFrame(wrapper), c.frame != 0) << c.length;
        EXPECT_EQ(spy->calls, c.calls) << c.length;
        if (c.frame == 0) {
            EXPECT_EQ(spi.invalidReads(), 1u);
            continue;
        }
        // Fatal on a mismatch, because the size bounds the copy out of wrapper.data below.
        ASSERT_EQ(wrapper.bufferSize, static_cast<int64_t>(c.frame));
        EXPECT_EQ(wrapper.channelType, FrameChannelType_FTA_SPI);
        EXPECT_EQ(Bytes(wrapper.data, wrapper.data + wrapper.bufferSize), spy->response);
    }
}

TEST(LinksSpiLink, InitLogsFailedReadBacksAndWritesAreBounded) {
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    CSpi spi;
    auto device = std::make_unique<RecordingSpi>();
    device->failReadBacks = true;
    spi.init(std::move(device), false);
    EXPECT_TRUE(log.contains("can't get spi mode"));
    EXPECT_TRUE(log.contains("SpiInit Success"));
    // With every read back failed, mode and speed still hold usable values, and init reports
    // success.
    EXPECT_EQ(spi.mode(), 1u);
    EXPECT_EQ(spi.speedHz(), 10000000u);

    // One byte more than the largest frame, 3440 + 16 = 3456.
    const Bytes big(3457, 1);
    EXPECT_FALSE(spi.SendDataToFpga(big.data(), 3457));
    EXPECT_TRUE(log.contains("SendDataToFpga len over, len = 3457"));
    // A length that a 16-bit cut would make small is refused, not shortened.
    EXPECT_FALSE(spi.SendDataToFpga(big.data(), 65536 + 9));
    EXPECT_FALSE(spi.SendDataToFpga(nullptr, 9));
    EXPECT_TRUE(log.contains("SendDataToFpga pData = NULL"));
    // The three refusals are the lengths 3457 and 65545 and the null pointer.
    EXPECT_EQ(spi.refusedWrites(), 3u);
    uint8_t rx[8];
    EXPECT_FALSE(spi.Transfer(big.data(), rx, 3457));
    EXPECT_TRUE(log.contains("CSpi Transfer len over, len = 3457"));
    EXPECT_FALSE(spi.Transfer(nullptr, rx, 8));
    EXPECT_TRUE(log.contains("Transfer pTx == NULL || pRx == NULL"));

    // A null device stands for a failed open: init logs it, and a write of acceptable length is
    // then refused.
    CSpi closed;
    closed.init(nullptr, false);
    EXPECT_TRUE(log.contains("open spi device fail"));
    EXPECT_FALSE(closed.SendDataToFpga(big.data(), 16));
    EXPECT_TRUE(log.contains("can't send spi message"));
}

TEST(LinksSimulatedFpga, CapturesWritesAndServesInjectedFramesOverSpi) {
    testsupport::TempDataRoot root;
    platform::SimulatedFpga fpga;
    CSpi spi;
    spi.init(std::make_unique<platform::CSimulatedSpiDevice>(fpga), false);

    // 16 header bytes and the 9 payload bytes that byte 14 announces.
    Bytes frame(25, 0);
    frame[0] = 0x01;
    frame[1] = 0xF0;
    frame[6] = 0xF0;
    frame[14] = 9;
    frame[16] = 0x09;
    ASSERT_TRUE(spi.SendDataToFpga(frame.data(), static_cast<int64_t>(frame.size())));
    const auto lines = readLines(platform::SimulatedFpga::capturePath());
    ASSERT_EQ(lines.size(), 1u);
    const std::regex format(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z spi slot=00f0 board=f0 chip=0 len=25 ([0-9a-f]+)$)");
    // The matches point into lines[0], so lines has to outlive m.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, format)) << lines[0];
    EXPECT_EQ(m[1], hex(frame));

    // Nothing injected: the read response is not valid and nothing is routed.
    _stFrameWrapper none(true);
    EXPECT_FALSE(spi.readFrame(none));
    EXPECT_EQ(fpga.spiReadsEmpty(), 1u);

    // The small frame ends inside the first 64-byte transfer and the large one needs a second.
    // Reading them back to back shows that the first read leaves nothing behind that would shift
    // the next.
    const Bytes small = fpgaReadFrame(16, 0x33);
    const Bytes large = fpgaReadFrame(3440, 0x44);
    fpga.injectSpiFrame(small);
    fpga.injectSpiFrame(large);
    _stFrameWrapper first(true);
    _stFrameWrapper second(true);
    ASSERT_TRUE(spi.readFrame(first));
    ASSERT_TRUE(spi.readFrame(second));
    EXPECT_EQ(Bytes(first.data, first.data + first.bufferSize), small);
    EXPECT_EQ(Bytes(second.data, second.data + second.bufferSize), large);
    // Reads are not captured as writes.
    EXPECT_EQ(readLines(platform::SimulatedFpga::capturePath()).size(), 1u);
}

TEST(LinksSimulatedFpga, WritesAndInterruptReadsNeverInterleaveOnTheLink) {
    testsupport::TempDataRoot root;
    platform::SimulatedFpga fpga;
    CSpi spi;
    spi.init(std::make_unique<platform::CSimulatedSpiDevice>(fpga), false);
    // Payloads grow from 16 to 16 + 149 * 7 = 1059. From i = 5 on (payload 51) a read needs two
    // transfers, which leaves a gap where a write could cut in if the link were not held for the
    // whole read.
    constexpr int kFrames = 150;
    for (int i = 0; i < kFrames; ++i) fpga.injectSpiFrame(fpgaReadFrame(static_cast<uint16_t>(16 + i * 7), 0x70));

    std::vector<Bytes> written;
    for (int i = 0; i < kFrames; ++i) {
        // Each write has its own size and fill byte, so mixed or reordered writes show up in the
        // capture.
        Bytes w(static_cast<size_t>(20 + i * 5), static_cast<uint8_t>(i));
        w[0] = 0x01;
        written.push_back(w);
    }
    std::thread writer([&] {
        for (const auto& w : written) spi.SendDataToFpga(w.data(), static_cast<int64_t>(w.size()));
    });
    // Failures are counted, not asserted: a fatal assertion would return while writer is still
    // joinable, and destroying such a thread terminates the process.
    int valid = 0;
    for (int i = 0; i < kFrames; ++i) {
        _stFrameWrapper w(true);
        if (spi.readFrame(w) && w.bufferSize == 16 + 16 + i * 7) ++valid;
    }
    writer.join();
    EXPECT_EQ(valid, kFrames);
    const auto lines = readLines(platform::SimulatedFpga::capturePath());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].rfind(' ') + 1), hex(written[i])) << i;
    }
}

namespace {
// Atomic because the signal handler changes it while the test thread polls it.
std::atomic<int> g_sigioCount{0};
void countSigio(int) { g_sigioCount.fetch_add(1); }
}  // namespace

TEST(LinksSimulatedFpga, InjectedSpiFramesRaiseTheInterruptOncePerFrame) {
    testsupport::TempDataRoot root;
    struct sigaction previous {};
    struct sigaction counting {};
    counting.sa_handler = countSigio;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(::sigaction(SIGIO, &counting, &previous), 0);
    {
        // The inner block destroys the link and the simulator while the counting handler is still
        // installed. SIGIO's default action ends the process, so the old handler comes back only
        // afterwards.
        platform::SimulatedFpga fpga;
        CSpi spi;
        spi.init(std::make_unique<platform::CSimulatedSpiDevice>(fpga), true);
        g_sigioCount.store(0);
        // Pending SIGIOs are not queued: two raised before delivery could count as one. The wait
        // accepts a higher count, so the exact check for 2 below is what catches an extra signal.
        auto signalsCounted = [](int n) { return testsupport::waitUntil([n] { return g_sigioCount.load() >= n; }); };
        // One frame at a time, each signal counted before the next frame
        // comes, so that no signal is still on its way below.
        fpga.injectSpiFrame(fpgaReadFrame(16, 1));
        ASSERT_TRUE(signalsCounted(1));
        fpga.injectSpiFrame(fpgaReadFrame(16, 2));
        ASSERT_TRUE(signalsCounted(2));
        EXPECT_EQ(g_sigioCount.load(), 2);
        _stFrameWrapper w(true);
        ASSERT_TRUE(spi.readFrame(w));
        // Taking the first frame announces the second one again.
        ASSERT_TRUE(signalsCounted(3));
        ASSERT_TRUE(spi.readFrame(w));
        // Byte 17 lies in the payload and carries the fill value, here 2 for the second frame.
        EXPECT_EQ(w.data[17], 2);
        EXPECT_EQ(fpga.pendingSpiFrames(), 0u);
    }
    ::sigaction(SIGIO, &previous, nullptr);
}

TEST(LinksSimulatedFpga, InjectionsAreBoundedAndARefusedLineIsLoggedShort) {
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    platform::SimulatedFpga fpga;
    const Bytes frame = fpgaReadFrame(16, 0x55);
    for (size_t i = 0; i < platform::SimulatedFpga::kMaxQueuedSpiFrames; ++i) ASSERT_TRUE(fpga.injectSpiFrame(frame));
    // A service that reads nothing: the queue stays at its bound.
    EXPECT_FALSE(fpga.injectSpiFrame(frame));
    EXPECT_FALSE(fpga.injectLine("spi 0102"));
    EXPECT_EQ(fpga.pendingSpiFrames(), platform::SimulatedFpga::kMaxQueuedSpiFrames);
    // The direct call and the text line both count as refused, yet the log gets a single message
    // for them.
    EXPECT_EQ(fpga.spiInjectionsRefused(), 2u);
    EXPECT_EQ(log.count("injections refused"), 1u);

    // A long line the FIFO cannot take is logged by its start and length.
    fpga.startInjectWatcher();
    // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading, so the
    // watcher must be started first.
    const int fifo = ::open(platform::SimulatedFpga::injectPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // The logged count is 4 + 20000 = 20004; the newline is not part of it.
    const std::string line = "usb " + std::string(20000, 'a') + "\n";
    ASSERT_EQ(::write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fifo);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.contains("injection not taken") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If the deadline passes without a message this stays empty, and the search for the character
    // count below fails the test.
    std::string logged;
    for (const std::string& l : log.lines()) {
        if (l.find("injection not taken") != std::string::npos) logged = l;
    }
    EXPECT_LT(logged.size(), 300u);
    EXPECT_NE(logged.find("(20004 characters)"), std::string::npos) << logged;
}
