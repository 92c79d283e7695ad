// Golden sessions of the command families, replayed in-process: each frame
// of a session goes through the host parser with every class registered,
// and what it caused is compared with the lines under it: its answers byte
// for byte, and its effects (saves, uploads, FPGA parameter writes, jobs,
// busy kinds, backup requests, peers) exactly and in order. The files are
// under tests/golden/; the format is in tests/support/GoldenSession.h.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "golden_TestSupport.h"
#include "support/GoldenSession.h"
#include "support/LogCapture.h"

namespace {

using testsupport::GoldenSession;
using testsupport::GoldenStep;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// What one frame caused, and what the file expects of it.
struct SFrameCheck {
    int line = 0;
    std::vector<std::vector<uint8_t>> answers;
    size_t answersRead = 0;
    std::vector<std::string> effects;
    std::vector<std::string> expectedEffects;
};

void finishFrame(const SFrameCheck& f) {
    if (f.line == 0) return;
    SCOPED_TRACE("frame at line " + std::to_string(f.line));
    for (size_t i = f.answersRead; i < f.answers.size(); ++i) ADD_FAILURE() << "answer not expected:\n" << testsupport::goldenHex(f.answers[i]);
    EXPECT_EQ(joined(f.effects), joined(f.expectedEffects));
}

void replayInProcess(const std::string& family) {
    const std::string path = testsupport::goldenFilePath(family);
    ASSERT_FALSE(path.empty()) << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const std::vector<GoldenSession> sessions = testsupport::parseGoldenSessions(text.str(), &error);
    ASSERT_TRUE(error.empty()) << path << " " << error;
    ASSERT_FALSE(sessions.empty()) << "no sessions in " << path;

    goldentest::Recorder recorder;
    for (const GoldenSession& session : sessions) {
        SCOPED_TRACE(path + ":" + std::to_string(session.line) + " session " + session.name);
        recorder.startSession();
        testsupport::LogCapture log;
        SFrameCheck frame;
        for (const GoldenStep& step : session.steps) {
            SCOPED_TRACE("line " + std::to_string(step.line));
            switch (step.kind) {
                case GoldenStep::Kind::Send:
                    finishFrame(frame);
                    frame = SFrameCheck{};
                    frame.line = step.line;
                    recorder.send(step.bytes, frame.answers, frame.effects);
                    break;
                case GoldenStep::Kind::Answer: {
                    if (frame.answersRead >= frame.answers.size()) {
                        ADD_FAILURE() << "no answer came";
                        break;
                    }
                    const std::vector<uint8_t>& got = frame.answers[frame.answersRead++];
                    std::vector<uint8_t> want = step.bytes;
                    for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
                        if (step.wildcard[i]) want[i] = got[i];
                    }
                    EXPECT_EQ(testsupport::goldenHex(got), testsupport::goldenHex(want));
                    break;
                }
                case GoldenStep::Kind::Effect:
                    frame.expectedEffects.push_back(step.text);
                    break;
                case GoldenStep::Kind::Given:
                    EXPECT_TRUE(recorder.given(step.text)) << "unknown state: " << step.text;
                    break;
                case GoldenStep::Kind::Log:
                    EXPECT_TRUE(log.contains(step.text)) << "no log line holding: " << step.text;
                    break;
                case GoldenStep::Kind::Quiet:
                    break;  // in-process every answer is there at once, and each must be expected
                case GoldenStep::Kind::Capture:
                    ADD_FAILURE() << "FPGA capture lines are checked against the running service only";
                    break;
            }
        }
        finishFrame(frame);
    }
}

}  // namespace

TEST(GoldenCommandSessions, DeviceAdministration) { replayInProcess("admin"); }

TEST(GoldenCommandSessions, OutputGroups) { replayInProcess("output_groups"); }

TEST(GoldenCommandSessions, ScreenSplitLinesOsdAndBackgroundImages) { replayInProcess("screen_osd"); }

TEST(GoldenCommandSessions, ListsIdentityAndPeriphery) { replayInProcess("periphery"); }

TEST(GoldenCommandSessions, PresetScenes) { replayInProcess("presets"); }

TEST(GoldenCommandSessions, FilesAndImageLibrary) { replayInProcess("files"); }

TEST(GoldenCommandSessions, GroupPictureSettings) { replayInProcess("picture_settings"); }
TEST(GoldenCommandSessions, InputVideos) { replayInProcess("input_videos"); }

TEST(GoldenCommandSessions, OutputBoards) { replayInProcess("output_boards"); }

TEST(GoldenCommandSessions, GroupCanvasTimingAndPortSettings) { replayInProcess("canvas_settings"); }
