// How long a serial line lives: an empty read (a spurious wake-up of a raw
// line) keeps it, and a write under way keeps its descriptor open even when
// the loop closes the line meanwhile.

#include <gtest/gtest.h>

#include <event2/event.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/links/SerialPortManager.h"
#include "core/links/PtyPeer.h"
#include "support/TempDataRoot.h"

using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kFrame{0x30, 0, 0, 9, 0, 1, 2, 3, 4};

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(SerialLineLife, EmptyReadsKeepTheLineWorking) {
    testsupport::TempDataRoot root;
    std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
    ASSERT_NE(base, nullptr);
    linkstest::PtyPeer peer(root.at("/dev/ttyS6"));
    ASSERT_TRUE(peer.ok());

    CSerialPortManager manager;
    std::vector<FrameWrapperPtr> routed;
    manager.setFrameSinks([&](const FrameWrapperPtr& f) { routed.push_back(f); }, [](const FrameWrapperPtr&) {});
    manager.openAll();
    const int fd = manager.getFrontPanelFd();
    ASSERT_GT(fd, 0);
    ASSERT_NE(manager.watchLine(base.get(), 2), nullptr);

    // Woken with nothing to read: the raw line reads empty, and stays.
    for (int i = 0; i < 3; ++i) manager.readUart(2);
    EXPECT_EQ(manager.emptyReads(), 3u);
    EXPECT_EQ(manager.getFrontPanelFd(), fd);
    EXPECT_TRUE(manager.isWatching(2));

    // It still reads and writes.
    ASSERT_TRUE(peer.write(kFrame));
    ASSERT_TRUE(linkstest::waitReadable(fd, 2000));
    event_base_loop(base.get(), EVLOOP_ONCE);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(Bytes(routed[0]->data, routed[0]->data + routed[0]->bufferSize), kFrame);
    EXPECT_EQ(manager.SendDataToUart(fd, kFrame.data(), static_cast<int64_t>(kFrame.size())), 9);
    EXPECT_EQ(peer.read(kFrame.size(), 2000), kFrame);
    manager.unwatchLine(2);
}

TEST(SerialLineLife, AWriteUnderWayKeepsItsLineOpenUntilItReturns) {
    testsupport::TempDataRoot root;
    linkstest::PtyPeer peer(root.at("/dev/ttyS6"));
    ASSERT_TRUE(peer.ok());

    CSerialPortManager manager;
    manager.openAll();
    const int fd = manager.getFrontPanelFd();
    ASSERT_GT(fd, 0);

    // The output thread stops inside its write until the test lets it go.
    std::promise<void> inWrite;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool openDuringWrite = false;
    manager.setLineWriter([&](int writeFd, const uint8_t* data, size_t size) -> ssize_t {
        inWrite.set_value();
        released.wait();
        openDuringWrite = isOpen(writeFd);
        return ::write(writeFd, data, size);
    });
    int64_t written = 0;
    std::thread writer([&] { written = manager.SendDataToUart(fd, kFrame.data(), int64_t(kFrame.size())); });
    inWrite.get_future().wait();

    // The loop closes the line while the write is under way.
    manager.closePort(2);
    EXPECT_EQ(manager.getFrontPanelFd(), -1);
    EXPECT_TRUE(isOpen(fd)) << "closed under a write in progress";

    release.set_value();
    writer.join();
    EXPECT_TRUE(openDuringWrite);
    EXPECT_EQ(written, 9);
    EXPECT_EQ(peer.read(kFrame.size(), 2000), kFrame);
    EXPECT_FALSE(isOpen(fd)) << "the last writer closes it";
    EXPECT_EQ(manager.SendDataToUart(fd, kFrame.data(), int64_t(kFrame.size())), -1);
}
