// The main loop's one outbound entry: a frame goes out by its channel type,
// and an unknown channel is logged.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/links/SerialPortManager.h"
#include "core/mainloop/Libevent.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

using testsupport::LogCapture;

TEST(Libevent, SendDataDispatchByChannel) {
    CLibevent loop;
    {
        // Its first use opens the lines (logged); under a data root, never the host's.
        testsupport::TempDataRoot root;
        loop.serialLines();
    }
    LogCapture log;
    auto frame = std::make_shared<_stFrameWrapper>(false);
    for (int channel : {15, 16, 0, 255}) {
        frame->channelType = channel;
        loop.sendData(frame);
        EXPECT_TRUE(log.contains("CLibevent/sendData error,channelType = default(" + std::to_string(channel) + ")"))
            << channel;
    }
    frame->channelType = FrameChannelType_UNKNOW;
    loop.sendData(frame);
    EXPECT_TRUE(log.contains("CLibevent/sendData should not been here"));

    // A serial frame whose descriptor is not the line's: its debug line, nothing else.
    const size_t before = log.lines().size();
    frame->channelType = FrameChannelType_ATMMC_UART;
    frame->route.fd = 12345;
    loop.sendData(frame);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().rfind("CLibevent/sendDataToMainMcuCascade info : ", 0), 0u) << lines.back();
}
