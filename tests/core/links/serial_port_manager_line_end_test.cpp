#include <gtest/gtest.h>

#include <event2/event.h>

#include <memory>
#include <vector>

#include "core/links/SerialPortManager.h"
#include "core/links/PtyPeer.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using Bytes = std::vector<uint8_t>;

// A line whose peer goes away is stopped once: the loop does not keep
// calling its read event, and writes to it are refused.
TEST(SerialLineEnd, PeerClosingStopsTheLineInsteadOfSpinningTheLoop) {
    testsupport::TempDataRoot root;
    std::unique_ptr<event_base, decltype(&event_base_free)> base(event_base_new(), &event_base_free);
    ASSERT_NE(base, nullptr);
    auto peer = std::make_unique<linkstest::PtyPeer>(root.at("/dev/ttyS6"));
    ASSERT_TRUE(peer->ok());

    testsupport::LogCapture log;
    {
        CSerialPortManager manager;
        std::vector<FrameWrapperPtr> routed;
        manager.setFrameSinks([&](const FrameWrapperPtr& f) { routed.push_back(f); }, [](const FrameWrapperPtr&) {});
        manager.openAll();
        const int fd = manager.getFrontPanelFd();
        ASSERT_GT(fd, 0);
        EXPECT_EQ(manager.watchLine(base.get(), 1), nullptr);  // not open: no event
        ASSERT_NE(manager.watchLine(base.get(), 2), nullptr);
        EXPECT_TRUE(manager.isWatching(2));

        // A frame still arrives through the event.
        const Bytes frame{0x30, 0, 0, 9, 0, 1, 2, 3, 4};
        ASSERT_TRUE(peer->write(frame));
        ASSERT_TRUE(linkstest::waitReadable(fd, 2000));
        event_base_loop(base.get(), EVLOOP_ONCE);
        ASSERT_EQ(routed.size(), 1u);

        // The peer goes: the descriptor stays readable (end of file or EIO)
        // for ever; the line must stop after one read.
        peer.reset();
        ASSERT_TRUE(linkstest::waitReadable(fd, 2000));
        for (int i = 0; i < 200; ++i) event_base_loop(base.get(), EVLOOP_NONBLOCK);
        EXPECT_EQ(log.count("serial line 2"), 1u);
        EXPECT_FALSE(manager.isWatching(2));
        EXPECT_EQ(manager.getFrontPanelFd(), -1);
        EXPECT_EQ(manager.SendDataToUart(fd, frame.data(), static_cast<int64_t>(frame.size())), -1);
        EXPECT_EQ(routed.size(), 1u);

        // Teardown after the stop is safe and quiet.
        manager.unwatchLine(2);
        manager.closePort(2);
        manager.readUart(2);
    }
    EXPECT_EQ(log.count("serial line 2"), 1u);
}
