/*
 * Runs the whole service against pseudo-terminals in place of its serial lines and a simulated
 * FPGA, and checks the frames that pass between them. Outgoing traffic is read from a
 * pseudo-terminal or counted in the FPGA's capture file. Incoming traffic is written as text lines
 * to a FIFO, and its arrival is judged by what the service logs. Both directions use hex text, so
 * the helpers build bytes first and convert them last.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/links/PtyPeer.h"
#include "support/ServiceFixture.h"

using Bytes = std::vector<uint8_t>;
using testsupport::ServiceFixture;

namespace {

// Two lowercase digits per byte, high half first, so 0x0A becomes "0a" and byte n starts at
// character 2n; the capture search relies on that offset.
std::string hex(const Bytes& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

// Capture lines of SPI frames whose command byte (16) is the given one.
size_t spiCaptureLines(const ServiceFixture& service, uint8_t command) {
    // Opened afresh on each call, so the count covers the capture from its start; a file that
    // can't be opened yet counts as 0, which lets callers poll.
    std::ifstream capture(service.root().at("/fpga-capture.log"));
    const std::string commandHex = hex(Bytes{command});
    size_t count = 0;
    std::string line;
    while (std::getline(capture, line)) {
        const size_t bytes = line.rfind(' ');
        // The frame's hex is the last field of the line, so byte 16 starts 32 characters after the
        // final space.
        if (line.find(" spi slot=00f0 board=f0 chip=0 len=25 ") != std::string::npos &&
            line.compare(bytes + 1 + 32, 2, commandHex) == 0) {
            ++count;
        }
    }
    return count;
}

// Writes injection lines to the simulated FPGA's FIFO.
bool inject(const ServiceFixture& service, const std::string& lines) {
    const std::string path = service.root().at("/fpga-inject");
    int fd = -1;
    // A non-blocking open for writing fails while no reader holds the FIFO, hence the retries
    // until the service side has it open.
    testsupport::waitUntil([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    if (fd < 0) return false;
    const bool ok = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ::close(fd);
    return ok;
}

// A 32-byte header, zero-filled after its first 14 bytes, then the frame. Frame byte 14 holds the
// length beyond the first 16 bytes: 40 gives 24. With 16 bytes or fewer the command is not written
// at all.
Bytes rawPacket(uint8_t firstAddressByte, uint8_t command, size_t frameBytes) {
    Bytes p = {firstAddressByte, 0x22, 0x33, 0x44, 0x55, 0x66, 0x30, 0x22, 0x33, 0x44, 0x55, 0x66, 0x0A, 0x00};
    p.resize(32, 0);
    Bytes frame(frameBytes, 0);
    if (frameBytes > 16) {
        frame[0] = 0x02;
        frame[14] = static_cast<uint8_t>(frameBytes - 16);
        frame[16] = command;
    }
    p.insert(p.end(), frame.begin(), frame.end());
    return p;
}

}  // namespace

TEST(LinksService, DetectionRequestsReachTheFpgaAndTheVideoLineEverySecond) {
    ServiceFixture service;
    // The pseudo-terminals must exist before the service starts and opens its serial ports.
    linkstest::PtyPeer cascade(service.root().at("/dev/ttyS0"));
    linkstest::PtyPeer video(service.root().at("/dev/ttyS5"));
    linkstest::PtyPeer panel(service.root().at("/dev/ttyS6"));
    ASSERT_TRUE(cascade.ok() && video.ok() && panel.ok());
    ASSERT_TRUE(service.start()) << service.logText();
    EXPECT_NE(service.logText().find("open serial port done"), std::string::npos);
    EXPECT_EQ(service.logText().find("open usart port"), std::string::npos);

    // The one-slot request goes to the video microcontroller: 25 bytes, command 0x07.
    const Bytes fromVideo = video.read(50, testsupport::kEventWaitMs);
    // Two whole frames of 16 + 9 bytes, which shows that the request repeats; stopping here on a
    // short read keeps the indexing below in range.
    ASSERT_GE(fromVideo.size(), 50u);
    for (size_t at = 0; at < 50; at += 25) {
        EXPECT_EQ(fromVideo[at], 0x01);
        EXPECT_EQ(fromVideo[at + 1], 0xF0);
        EXPECT_EQ(fromVideo[at + 6], 0xF0);
        EXPECT_EQ(fromVideo[at + 14], 9);
        EXPECT_EQ(fromVideo[at + 16], 0x07);
    }
    // The all-boards request goes over SPI to the (simulated) FPGA.
    EXPECT_TRUE(testsupport::waitUntil([&] { return spiCaptureLines(service, 0x09) >= 2; }))
        << service.root().readFile("/fpga-capture.log");
    EXPECT_EQ(service.stop(), 0);
}

TEST(LinksService, FramesInjectedAsFromTheFpgaAreRoutedAndStrangersIgnored) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // Missing serial lines are logged and the service runs on.
    EXPECT_NE(service.logText().find("open usart port 0 fail"), std::string::npos);
    EXPECT_NE(service.logText().find("open usart port 2 fail"), std::string::npos);

    // The packet expected to be logged goes last, so its log line marks when to check that the
    // other two left none.
    const std::string lines = "lan " + hex(rawPacket(0x40, 0x57, 0)) + "\n" +  // header only
                              "lan " + hex(rawPacket(0x30, 0x56, 40)) + "\n" +        // to another station
                              "lan " + hex(rawPacket(0x40, 0x55, 40)) + "\n";
    ASSERT_TRUE(inject(service, lines));
    ASSERT_TRUE(service.waitForLog("Failed to create frame: CFpgaToArmFrame55")) << service.logText();
    EXPECT_EQ(service.logText().find("CFpgaToArmFrame56"), std::string::npos);
    EXPECT_EQ(service.logText().find("CFpgaToArmFrame57"), std::string::npos);

    // Over SPI: announced by the interrupt, read with the SPI read protocol.
    Bytes spiFrame(32, 0);
    // An SPI frame carries no 32-byte packet header; its 32 bytes are 16 plus the 16 given in byte
    // 14.
    spiFrame[0] = 0x02;
    spiFrame[14] = 16;
    spiFrame[16] = 0x54;
    ASSERT_TRUE(inject(service, "spi " + hex(spiFrame) + "\n"));
    EXPECT_TRUE(service.waitForLog("Failed to create frame: CFpgaToArmFrame54")) << service.logText();
    // The service still detects boards and stops cleanly afterwards.
    EXPECT_TRUE(testsupport::waitUntil([&] { return spiCaptureLines(service, 0x09) >= 1; }));
    EXPECT_EQ(service.stop(), 0);
}
