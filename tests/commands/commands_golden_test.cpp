// Golden sessions of the command families, replayed in-process: each frame
// of a session goes through the host parser with every class registered,
// and what it caused is compared with the lines under it: its answers byte
// for byte, and its effects (saves, uploads, FPGA parameter writes, jobs,
// busy kinds, backup requests, peers) exactly and in order. The files are
// under tests/golden/; the format is in tests/support/GoldenSession.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "commands/device/DeviceCommandRegistration.h"
#include "golden_TestSupport.h"
#include "platform/WorkBoundary.h"
#include "support/FailingAlloc.h"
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
                case GoldenStep::Kind::Logged:
                    ADD_FAILURE() << "FPGA capture lines and start-up points belong to the running service only";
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

namespace {

// The row a number registers, searched in every family's tables.
const SCommandRow* tableRowOf(uint32_t number) {
    std::vector<std::span<const SCommandRow>> tables = deviceCommandTables();
    for (auto more : {inputVideoCommandTables(), outputBoardCommandTables(), outputGroupCommandTables()}) {
        tables.insert(tables.end(), more.begin(), more.end());
    }
    for (std::span<const SCommandRow> rows : tables) {
        for (const SCommandRow& row : rows) {
            if (row.number == number) return &row;
        }
    }
    return nullptr;
}

bool refusedWhileStoredHeld(const SCommandRow& row) {
    return std::any_of(row.refusals.begin(), row.refusals.end(),
                       [](const SRefusal& r) { return r.when == kRefuseWhileStoredHeld.when; });
}

}  // namespace

// A change made while the stored settings are held back would be undone
// when the held package loads, so every command the sessions show saving
// refuses while they are held, before its handler changes anything. A new
// command that saves is caught here as soon as its session is written.
TEST(GoldenCommandSessions, EveryCommandThatSavesIsRefusedWhileTheStoredSettingsAreHeld) {
    // What saves without a host's change: a microcontroller's report of the
    // cascade link. Classes of their own that refuse by themselves: the time.
    const std::set<uint32_t> kReports = {0x004200};
    const std::set<uint32_t> kOwnClassesThatRefuse = {0x001600};
    const char* const kFamilies[] = {"admin",   "output_groups", "screen_osd",        "periphery",     "presets",
                                     "files",   "picture_settings", "input_videos", "output_boards", "canvas_settings"};
    size_t saving = 0;
    for (const char* family : kFamilies) {
        std::ifstream in(testsupport::goldenFilePath(family));
        ASSERT_TRUE(in) << family << ": TAMRIK_SOURCE_DIR is not set or the file is missing";
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        for (const GoldenSession& session : testsupport::parseGoldenSessions(text.str(), &error)) {
            uint32_t number = 0;
            int line = 0;
            for (const GoldenStep& step : session.steps) {
                if (step.kind == GoldenStep::Kind::Send) {
                    number = step.bytes.size() >= 3 ? uint32_t{step.bytes[1]} << 16 | uint32_t{step.bytes[0]} << 8 |
                                                          step.bytes[2]
                                                    : 0;
                    line = step.line;
                    continue;
                }
                if (step.kind != GoldenStep::Kind::Effect || step.text.rfind("save", 0) != 0 || kReports.count(number)) {
                    continue;
                }
                SCOPED_TRACE(std::string(family) + ".golden:" + std::to_string(line) + " " + hostCommandName(number));
                ++saving;
                if (const SCommandRow* row = tableRowOf(number)) {
                    EXPECT_TRUE(refusedWhileStoredHeld(*row)) << "saves, but is not refused while held";
                } else {
                    EXPECT_TRUE(kOwnClassesThatRefuse.count(number)) << "a class of its own that saves";
                }
            }
        }
        EXPECT_TRUE(error.empty()) << family << " " << error;
    }
    EXPECT_GT(saving, 100u);
}

// Each allocation of a host command failing in turn (the first frame of a
// family's first session, run through the parser with the recording
// context, inside the boundary a received frame has): the frame fails alone
// (the process lives, its answer whole or none), and the same frame on a
// fresh session next answers and acts as it did before the sweep.
TEST(GoldenCommandSessions, EachAllocationOfACommandFailingFailsThatFrameAlone) {
    for (const char* family : {"admin", "output_groups"}) {
        SCOPED_TRACE(family);
        std::ifstream in(testsupport::goldenFilePath(family));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        const std::vector<GoldenSession> sessions = testsupport::parseGoldenSessions(text.str(), &error);
        ASSERT_FALSE(sessions.empty()) << error;
        const auto first = std::find_if(sessions[0].steps.begin(), sessions[0].steps.end(),
                                        [](const GoldenStep& s) { return s.kind == GoldenStep::Kind::Send; });
        ASSERT_NE(first, sessions[0].steps.end());
        const std::vector<uint8_t> frame = first->bytes;
        goldentest::Recorder recorder;
        // Each run starts from the same device record (a network record
        // applied once changes nothing the second time).
        CBasicData basicBefore;
        basicBefore = recorder.model().getDeviceParam();
        const auto fresh = [&] {
            recorder.startSession();
            recorder.model().getDeviceParam() = basicBefore;
        };
        std::vector<std::vector<uint8_t>> answers, wholeAnswers;
        std::vector<std::string> effects, wholeEffects;
        fresh();
        const uint64_t allocations =
            testalloc::countOnThisThread([&] { recorder.send(frame, wholeAnswers, wholeEffects); });
        ASSERT_FALSE(wholeAnswers.empty() && wholeEffects.empty());
        fresh();
        uint64_t failedFrames = 0;
        const testalloc::SSweep swept = testalloc::sweep(
            testalloc::EScope::ThisThread,
            [&] {
                answers.clear();
                if (!workboundary::attempt([&] { recorder.send(frame, answers, effects); }).done()) ++failedFrames;
            },
            [&](const testalloc::SStep& step) {
                SCOPED_TRACE(step.n);
                EXPECT_LE(answers.size(), wholeAnswers.size());
                for (size_t i = 0; i < answers.size() && i < wholeAnswers.size(); ++i) {
                    EXPECT_EQ(answers[i].size(), wholeAnswers[i].size());
                }
                fresh();
                recorder.send(frame, answers, effects);
                // Sizes: the answers' sequence bytes move on.
                ASSERT_EQ(answers.size(), wholeAnswers.size());
                for (size_t i = 0; i < answers.size(); ++i) ASSERT_EQ(answers[i].size(), wholeAnswers[i].size());
                ASSERT_EQ(joined(effects), joined(wholeEffects));
                fresh();
            },
            2 * allocations + 100, 1, testalloc::strideFor(allocations, 100));
        testalloc::print((std::string("command ") + family).c_str(), swept);
        EXPECT_TRUE(swept.completed);
        EXPECT_GT(failedFrames, 0u);
    }
}
