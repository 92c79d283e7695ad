/*
 * Checks the raw Ethernet path to the FPGA in both directions without a real network interface.
 * Incoming bytes go straight to rawPacketToWrapper, or through a simulated link that hands out
 * injected packets. Outgoing frames start from the header template and are read back from the
 * simulator's capture file. The last test drives CFpgaLanLink without opening it and tells a
 * withheld frame from a failed send by counters and log lines.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/mainloop/Libevent.h"
#include "core/links/FpgaLanLink.h"
#include "platform/SimulatedFpga.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using Bytes = std::vector<uint8_t>;

namespace {

// The size must be at least the destination's length, because the copy does not check it.
Bytes rawPacket(const Bytes& destination, size_t size) {
    Bytes p(size, 0x3C);
    std::copy(destination.begin(), destination.end(), p.begin());
    return p;
}

// The two addresses differ only in their first byte, so a filter that skipped that byte would also
// take packets meant for the FPGA.
const Bytes kArm = {0x40, 0x22, 0x33, 0x44, 0x55, 0x66};
const Bytes kFpga = {0x30, 0x22, 0x33, 0x44, 0x55, 0x66};

}  // namespace

TEST(LinksRawEthernet, HeaderTemplateAddressesTheFpgaFromTheArm) {
    uint8_t header[32];
    // The non-zero fill exposes any byte the template leaves unwritten: bytes 14 to 31 must come
    // back as zero, not 0xEE.
    std::fill(std::begin(header), std::end(header), 0xEE);
    CLibevent::getRawEthernetHeader(header);
    Bytes expected = {0x30, 0x22, 0x33, 0x44, 0x55, 0x66, 0x40, 0x22, 0x33, 0x44, 0x55, 0x66, 0x0A, 0x00};
    expected.resize(32, 0);
    EXPECT_EQ(Bytes(header, header + 32), expected);
}

TEST(LinksRawEthernet, OnlyPacketsLongerThanTheHeaderAndAddressedToTheArmAreTaken) {
    EXPECT_EQ(rawPacketToWrapper(rawPacket(kArm, 32).data(), 32, 5), nullptr);
    EXPECT_EQ(rawPacketToWrapper(rawPacket(kFpga, 64).data(), 64, 5), nullptr);
    EXPECT_EQ(rawPacketToWrapper(rawPacket(kArm, 64).data(), 5, 5), nullptr);  // short read
    EXPECT_EQ(rawPacketToWrapper(nullptr, 64, 5), nullptr);
    // The shortest packet taken: 33 bytes less the 32-byte header leave one data byte, packet[32].
    Bytes packet = rawPacket(kArm, 33);
    packet[32] = 0x9A;
    const FrameWrapperPtr w = rawPacketToWrapper(packet.data(), 33, 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->channelType, FrameChannelType_FTA_LAN);
    EXPECT_EQ(w->bufferSize, 1);
    EXPECT_EQ(w->data[0], 0x9A);
    SFrameRoute expected;
    expected.fd = 5;
    EXPECT_EQ(w->route, expected);
}

TEST(LinksRawEthernet, SimulatedLinkCarriesInjectionsInAndCapturesFramesOut) {
    testsupport::TempDataRoot root;
    platform::SimulatedFpga fpga;
    platform::CSimulatedRawLink link(fpga);
    ASSERT_GE(link.fd(), 0);
    const Bytes in = rawPacket(kArm, 100);
    ASSERT_TRUE(fpga.injectLanPacket(in));
    // 64 hex digits make a 32-byte packet of 0xAA, received second because injections come out in
    // order.
    ASSERT_TRUE(fpga.injectLine("lan " + std::string(64, 'a')));
    EXPECT_FALSE(fpga.injectLine("lan zz"));
    EXPECT_FALSE(fpga.injectLine("usb 0102"));
    uint8_t buffer[kRawReceiveSize];
    uint8_t peer[16];
    EXPECT_EQ(link.receive(buffer, sizeof(buffer), peer), 100);
    EXPECT_EQ(Bytes(buffer, buffer + 100), in);
    EXPECT_EQ(link.receive(buffer, sizeof(buffer), peer), 32);
    EXPECT_EQ(buffer[0], 0xAA);

    Bytes out(64, 0);
    CLibevent::getRawEthernetHeader(out.data());
    // The capture line shows these bytes as slot=0003, board=84 and chip=2, then the packet in
    // hex, starting with the template's destination address.
    out[33] = 0x03;  // slot 3
    out[38] = 0x84;  // board type
    out[39] = 2;     // chip
    ASSERT_EQ(link.send(out.data(), out.size()), 64);
    std::ifstream capture(platform::SimulatedFpga::capturePath());
    std::string line;
    ASSERT_TRUE(std::getline(capture, line));
    EXPECT_NE(line.find(" lan slot=0003 board=84 chip=2 len=64 302233445566"), std::string::npos) << line;
}

TEST(LinksRawEthernet, DisabledOrUnsendableFramesAreNotSent) {
    testsupport::LogCapture log;
    auto frame = std::make_shared<_stFrameWrapper>(true);
    Bytes bytes(64, 0);
    frame->setData(bytes.data(), 64);
    frame->channelType = FrameChannelType_ATF_LAN;
    // A disabled frame is still logged, but it counts as notSent and no sendto is tried.
    frame->sendEnabled = 0;
    CFpgaLanLink link;
    link.send(frame);
    EXPECT_EQ(link.counters().notSent.load(), 1u);
    EXPECT_TRUE(log.contains("sendDataToFPGA size = 64 FrameChannelType_ATF_LAN"));
    EXPECT_FALSE(log.contains("rawsocket sendto failed"));
    // A link that was never opened (or was closed): the send fails and says so.
    frame->sendEnabled = 1;
    link.send(frame);
    EXPECT_TRUE(log.contains("rawsocket sendto failed: "));
    EXPECT_EQ(link.counters().sendFailures.load(), 1u);
    EXPECT_EQ(link.counters().sent.load(), 0u);
}
