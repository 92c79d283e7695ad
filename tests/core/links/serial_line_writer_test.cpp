#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/links/SerialLineWriter.h"
#include "core/links/SerialPortManager.h"
#include "core/links/PtyPeer.h"
#include "platform/SerialLine.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A host-format frame of `size` bytes for a line's descriptor, numbered in
// byte 5 so that the order can be read back.
FrameWrapperPtr lineFrame(int fd, size_t size, uint8_t number, uint32_t intervalMs = 0) {
    Bytes bytes(size, 0x5A);
    bytes[0] = 0x01;
    bytes[3] = static_cast<uint8_t>(size);
    bytes[4] = static_cast<uint8_t>(size >> 8);
    bytes[5] = number;
    auto w = std::make_shared<_stFrameWrapper>(true);
    w->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    w->route.fd = fd;
    w->interval = intervalMs;
    return w;
}

struct SerialWriterFixture : ::testing::Test {
    testsupport::TempDataRoot root;
    linkstest::PtyPeer cascade{root.at("/dev/ttyS0")};
    CSerialPortManager manager;

    void SetUp() override {
        ASSERT_TRUE(cascade.ok());
        manager.openPort(0, platform::serialSpeed2500000());
        ASSERT_GT(manager.getMcuCascadeFd(), 0);
    }
};

}  // namespace

// The cascade controller's end is open and never read (the line's buffer
// fills): the line's queue stays within its bound, what does not fit is
// dropped and counted, and the stop ends the writer at once instead of
// waiting for a write the line will never take. (Before, every frame was
// one blocking write on the thread that also answers hosts.)
TEST_F(SerialWriterFixture, ALineNeverReadHoldsOnlyItsBoundedQueueAndStopsWithoutWaiting) {
    const int fd = manager.getMcuCascadeFd();
    size_t refused = 0;
    for (int i = 0; i < 3000; ++i) {
        if (!manager.queueFrame(0, lineFrame(fd, 234, static_cast<uint8_t>(i)))) ++refused;
    }
    CSerialLineWriter& writer = manager.lineWriter(0);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(writer.framesDropped(), refused);
    EXPECT_LE(writer.queuedBytes(), CSerialLineWriter::kQueueBytesLimit);
    EXPECT_LE(writer.peakQueuedBytes(), CSerialLineWriter::kQueueBytesLimit);
    manager.stopWriters();
    EXPECT_EQ(writer.queuedFrames(), 0u);
    // Refused once stopped.
    EXPECT_FALSE(manager.queueFrame(0, lineFrame(fd, 9, 0)));
}

// A line that drains gets every frame whole and in order, whatever the
// frames' own intervals; frames for a descriptor that is not the line's are
// not written.
TEST_F(SerialWriterFixture, FramesReachTheLineWholeInOrderAndOnlyForItsDescriptor) {
    const int fd = manager.getMcuCascadeFd();
    Bytes expected;
    for (uint8_t i = 0; i < 20; ++i) {
        const FrameWrapperPtr w = lineFrame(i == 7 ? fd + 1000 : fd, 25, i, i % 4 == 0 ? 2 : 0);
        ASSERT_TRUE(manager.queueFrame(0, w));
        if (i != 7) expected.insert(expected.end(), w->data, w->data + w->bufferSize);
    }
    const Bytes got = cascade.read(expected.size(), 10000);
    EXPECT_EQ(got, expected);
    // Counted once its write returned, which may be after the peer read it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return manager.lineWriter(0).framesWritten() == 19u; }))
        << manager.lineWriter(0).framesWritten();
}
