// Golden host sessions against the running service: one table test per
// command family, each replaying its file under tests/golden/; and the
// reader of those files.

#include <gtest/gtest.h>

#include "support/GoldenSession.h"
#include "support/HostFrameBuilder.h"

using testsupport::GoldenStep;
using testsupport::parseGoldenSessions;

TEST(GoldenSessions, HostLink) { testsupport::replayGoldenFamily("hostlink"); }

// The reads are taken while the device starts, as a host sees it: the
// service keeps its wait for the FPGA to come up (seconds), so that none of
// them meets the start-up's own work half done.
TEST(GoldenSessions, Reads) { testsupport::replayGoldenFamily("reads", {.waitPercent = 100}); }

TEST(GoldenSessions, FilesAndFlash) { testsupport::replayGoldenFamily("files_service"); }

TEST(GoldenSessions, GroupPictureSettings) { testsupport::replayGoldenFamily("picture_settings_service"); }
TEST(GoldenSessions, InputVideosAndOutputPorts) { testsupport::replayGoldenFamily("video_ports_service"); }

TEST(GoldenSessions, GroupCanvasTimingAndPortSettings) { testsupport::replayGoldenFamily("canvas_settings_service"); }

TEST(GoldenSessionFiles, StepsContinuationsAndBuiltFrames) {
    std::string error;
    const auto sessions = parseGoldenSessions(
        "# comment\n"
        "session one\n"
        "over tcp\n"
        "send 99 99\n"
        "     00 08\n"
        "frame 0x0002 1 AA\n"
        "answer 01 ..\n"
        "  ..\n"
        "log some text here\n"
        "quiet 50\n"
        "logged setDeviceParamReady ready\n"
        "end\n",
        &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(sessions.size(), 1u);
    const auto& s = sessions[0];
    EXPECT_EQ(s.name, "one");
    EXPECT_TRUE(s.tcp);
    ASSERT_EQ(s.steps.size(), 6u);
    EXPECT_EQ(s.steps[0].bytes, (std::vector<uint8_t>{0x99, 0x99, 0x00, 0x08}));
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0002;
    spec.subCmdNum = 1;
    EXPECT_EQ(s.steps[1].bytes, testsupport::buildHostFrame(spec, {0xAA}));
    EXPECT_EQ(s.steps[2].kind, GoldenStep::Kind::Answer);
    EXPECT_EQ(s.steps[2].wildcard, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(s.steps[3].text, "some text here");
    EXPECT_EQ(s.steps[4].ms, 50);
    EXPECT_EQ(s.steps[5].kind, GoldenStep::Kind::Logged);
    EXPECT_EQ(s.steps[5].text, "setDeviceParamReady ready");
}

TEST(GoldenSessionFiles, MalformedLinesAreRefusedWithTheirNumber) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"send 01\n", "line 1: outside a session"},
        {"session s\nsend 1G\nend\n", "line 2: bad bytes"},
        {"session s\nsend ..\nend\n", "line 2: bad bytes"},  // no wildcards in requests
        {"session s\n01 02\nend\n", "line 2: bytes without send or answer"},
        {"session s\nframe 0x0001 0\n01\nend\n", "line 3: bytes without send or answer"},
        {"session s\nframe 0x10000 0\nend\n", "line 2: frame <mainType> <subCmdNum> [payload]"},
        {"session s\nover serial\nend\n", "line 2: over udp or tcp"},
        {"session s\nquiet soon\nend\n", "line 2: quiet <ms>"},
        {"session s\nlog\nend\n", "line 2: no text"},
        {"session s\nlogged\nend\n", "line 2: no text"},
        {"session s\nwait 5\nend\n", "line 2: unknown word"},
        {"session s\nsession t\n", "line 2: session inside a session"},
        {"session s\nsend 01\n", "line 2: session without end"},
        {"session\nend\n", "line 1: session without a name"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(parseGoldenSessions(c.text, &error).empty()) << c.text;
        EXPECT_EQ(error.substr(0, error.find(": ", error.find(": ") + 2)), c.error) << c.text;
    }
}
