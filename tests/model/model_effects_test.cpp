// The model's reactions return what should follow them instead of calling the
// model's services: nothing reaches the services until the caller carries
// the effects out, and then each reaches its operation in the order given.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "model/board/BoardEnvironment.h"
#include "model/board/MainBoardSimulator.h"
#include "reactions_TestSupport.h"
#include "support/FpgaBlockIds.h"

using reactiontest::ReactionTest;

namespace {

// The comma goes in front of each number but the first, so {0, 15} gives "0,15" and an empty list
// gives an empty string. std::to_string prints 8-bit values as numbers, not as characters.
template <typename T>
std::string joinedNumbers(const T& values) {
    std::string out;
    for (auto v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

// The group is written only for kinds other than Blocks, where it has a meaning, and the codes
// only if there are some. A default request with code 113 reads "upload 0 codes 113"; one of kind
// 1 for group 0 reads "upload 1 codes 85 group 0".
std::string effectLine(const SUploadRequest& r) {
    std::string out = "upload " + std::to_string(static_cast<int>(r.kind));
    if (!r.codes.empty()) out += " codes " + joinedNumbers(r.codes);
    if (r.kind != EUploadKind::Blocks) out += " group " + std::to_string(r.group);
    return out;
}

// A write for every group prints those words in place of its group list, so a list left in such a
// request would not show in a failure.
std::string effectLine(const SFpgaParamWrite& w) {
    return "fpga " + joinedNumbers(testsupport::idsOf(w.ids)) + (w.everyGroup ? " every group" : " groups " + joinedNumbers(w.groups));
}

// The effects as the lines the recording services below write.
std::vector<std::string> effectLines(const SModelEffects& effects) {
    using E = SModelEffects;
    // std::visit needs an overload that takes each alternative of the variant, so a new kind of
    // effect does not compile here until it gets its line.
    struct Visit {
        std::string operator()(const SUploadRequest& r) const { return effectLine(r); }
        std::string operator()(const SFpgaParamWrite& w) const { return effectLine(w); }
        std::string operator()(const E::SBoardChange& c) const {
            return "board change " + joinedNumbers(std::vector<int>{c.a, c.b, c.c});
        }
        // A load effect does not carry the save directory, so this line lacks the " from /params"
        // that the recorder adds. Loads therefore cannot be compared between the two sides with
        // one expected list.
        std::string operator()(const E::SBoardParamLoad& l) const {
            return "load " + std::to_string(static_cast<int>(l.kind)) + " " + std::to_string(l.slot) + " " + std::to_string(l.boardType);
        }
        std::string operator()(const E::SQuickFileRelease& q) const {
            return "release quick file " + std::to_string(q.groupIdx);
        }
        std::string operator()(E::ESignal s) const {
            switch (s) {
                case E::ESignal::AutoBright: return "auto bright";
                case E::ESignal::FanDuty: return "fan duty";
                case E::ESignal::PauseCycling: return "pause cycling";
                case E::ESignal::ResumeCycling: return "resume cycling";
            }
            return "?";
        }
    };
    std::vector<std::string> out;
    for (const E::Effect& e : effects.list) out.push_back(std::visit(Visit{}, e));
    return out;
}

// Every call in one list, in order; the save directory is asked as "dir".
class OrderedModelServices : public CUnwiredModelServices {
public:
    // Uploads and FPGA writes go through the same effectLine functions as the returned effects, so
    // both sides give identical text for the same request.
    void requestUpload(const SUploadRequest& r) override { calls.push_back(effectLine(r)); }
    void writeFpgaParams(const SFpgaParamWrite& w) override { calls.push_back(effectLine(w)); }
    // The request for the directory is recorded too, which lets a test see when and how often it
    // is made. The returned path then shows up in the load lines, proving that it was passed on.
    std::string saveParamTmpDir() override {
        calls.push_back("dir");
        return "/params";
    }
    void loadInputBoardParam(const std::string& dir, uint16_t slot, uint8_t type) override {
        calls.push_back("load 0 " + std::to_string(slot) + " " + std::to_string(type) + " from " + dir);
    }
    void loadOutputBoardParam(const std::string& dir, uint16_t slot, uint8_t type) override {
        calls.push_back("load 1 " + std::to_string(slot) + " " + std::to_string(type) + " from " + dir);
    }
    // The preview load has neither slot nor type, so zeros hold their places and the line keeps
    // the shape of the other loads.
    void loadPreviewBoardParam(const std::string& dir) override { calls.push_back("load 2 0 0 from " + dir); }
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override {
        calls.push_back("board change " + joinedNumbers(std::vector<int>{a, b, c}));
    }
    void pausePresetCycling() override { calls.push_back("pause cycling"); }
    void resumePresetCycling() override { calls.push_back("resume cycling"); }
    void releaseQuickFile(uint8_t g) override { calls.push_back("release quick file " + std::to_string(g)); }
    void sendAutoBright() override { calls.push_back("auto bright"); }
    void setFanPwm() override { calls.push_back("fan duty"); }

    std::vector<std::string> calls;
};

// Inside the chassis's input range of 1 to 16; with that range starting at 1, the board index used
// below is the slot less one, 2.
constexpr uint8_t kEffectsSlot = 3;

class ReactionEffects : public ReactionTest {
protected:
    CMainBoardSimulator* mainBoard() const { return chassis.tree()->getMainBoard(true); }
};

}  // namespace

// Two lists are joined and carried out once. The ten effects give eleven calls, the extra one
// being "dir", which comes just before the first load and not at the start; the second load uses
// the path already obtained.
TEST(ModelEffects, CarriedOutInTheirOrderWithTheSaveDirectoryAskedOnce) {
    SModelEffects first;
    first.writeFpga(SFpgaParamWrite::ofEveryGroup(testsupport::blocksOf({28})));
    first.loadBoardParam({SModelEffects::SBoardParamLoad::Input, 16, 0x11});
    first.signal(SModelEffects::ESignal::PauseCycling);
    SModelEffects second;
    second.upload({.codes = {113}});
    second.loadBoardParam({SModelEffects::SBoardParamLoad::Preview, 0, 0});
    second.publishBoardChange(1, 0, 0);
    second.releaseQuickFile(4);
    second.signal(SModelEffects::ESignal::ResumeCycling);
    second.signal(SModelEffects::ESignal::AutoBright);
    second.signal(SModelEffects::ESignal::FanDuty);
    // The appended effects follow those already in the list, so the order across both lists is the
    // order of the calls expected below.
    first.append(std::move(second));

    OrderedModelServices services;
    carryOutModelEffects(services, first);
    EXPECT_EQ(services.calls, (std::vector<std::string>{
                                  "fpga 28 every group", "dir", "load 0 16 17 from /params", "pause cycling",
                                  "upload 0 codes 113", "load 2 0 0 from /params", "board change 1,0,0",
                                  "release quick file 4", "resume cycling", "auto bright", "fan duty"}));
    // Carrying the effects out does not empty the list: the one upload can still be picked out by
    // its type.
    EXPECT_EQ(first.all<SUploadRequest>().size(), 1u);
    carryOutModelEffects(services, SModelEffects{});
    EXPECT_EQ(services.calls.size(), 11u) << "nothing to carry out: no call, not even the directory";
}

// Each reaction from a change a report or a host makes: it calls no
// service itself, and its caller carrying out what it returned makes the
// calls it lists.
TEST_F(ReactionEffects, AReactionReturnsItsEffectsAndCallsNoService) {
    CInputBoardSimulator* board = chassis.addInputBoard(kEffectsSlot, {0, 1});
    COutputGroup* group = groupShowing(0, {video(kEffectsSlot, 0)});
    // Group 0 takes its vsync from input 0 of the board, the same input that it shows.
    group->ports().setVsyncMode(0);
    group->ports().setVsyncSource(kEffectsSlot, reactiontest::kVideo, kEffectsSlot - 1, reactiontest::kVideo, 0);
    record().setAudioSource(0, 0);
    setSignal(board, 0, true);
    // The clock stands still for the whole test, so no outcome depends on how fast the cases run.
    int64_t now = 1'000'000'000;
    h().setReactionClock([&] { return now; });
    // Sends a whole main board record with the slot ranges the chassis used, so that only the
    // brightness word differs. The mode is its low byte and the value its high byte: mode 1 with
    // 100 gives 1 + 25600 = 25601.
    auto autoBright = [&](uint8_t mode, uint8_t value) {
        SFpgaBoardInfo r = boardtest::mainRecord(grouptest::Chassis::kFirstInputSlot, 16,
                                                 grouptest::Chassis::kFirstOutputSlot, 8);
        r.set16(47, static_cast<uint16_t>(mode | (value << 8)));
        mainBoard()->dealFpgaBoardInfo(r);
    };
    // The temperature is given in hundredths, so 4740 stands for 47.40 degrees.
    auto chipTemperature = [&](uint16_t flags, uint16_t hundredths) {
        SBoardTemperatureInfo r;
        r.sensorKind = 1;
        r.flags = flags;
        r.temperature = hundredths;
        mainBoard()->updateTemperature(r);
    };
    uint8_t hdr[35] = {};

    struct Case {
        const char* name;
        bool settle;                    // a first pass records the state as it is
        std::function<void()> arrange;  // then the change
        std::function<SModelEffects()> react;
        std::vector<std::string> expected;
    };
    // The cases share one model and run in this order, each starting from what the earlier ones
    // left. The deletion has to stay last because it removes group 0, on which the cases before it
    // rely.
    const Case cases[] = {
        {"input signal lost", true,
         [&] { setSignal(board, 0, false); },
         [&] { return h().dealInputSignalChange(); },
         {"fpga 0,15 groups 0", "upload 0 codes 113", "upload 0 codes 4299", "upload 1 codes 85 group 0"}},
        {"HDR record of a shown input", true,
         [&] {
             hdr[5] = 7;
             board->getInputPort(0)->getVideoSource()->setHdrInfo(hdr);
         },
         [&] { return h().dealHdrStatusChange(); },
         {"fpga 28 every group"}},
        {"automatic brightness switched on", true,
         [&] { autoBright(1, 100); },
         [&] { return h().dealDeviceAutoBrightChange(); },
         {"auto bright"}},
        {"main chip temperature up", true,
         [&] { chipTemperature(1, 4740); },
         [&] { return h().dealDeviceTemperatureChange(); },
         {"fan duty"}},
        {"input board plugged: preset scenes checked", false,
         [] {},
         [&] { return boardlinks::validatePresetScenes(&h()); },
         {"pause cycling", "upload 18 group 0", "resume cycling"}},
        {"output group deleted", false,
         [] {},
         [&] { return h().deleteOutputGroup(0); },
         {"release quick file 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This pass uses the fixture's services, since the local recorder is declared only further
        // down. It takes up whatever is still pending, so that the second reaction returns just
        // what the arranged change caused.
        if (c.settle) carryOutModelEffects(services, c.react());
        c.arrange();
        OrderedModelServices services;
        const SModelEffects effects = c.react();
        // The streamed front() is evaluated only when the expectation fails, so it is not called
        // on an empty list.
        EXPECT_TRUE(services.calls.empty()) << services.calls.front();
        EXPECT_EQ(effectLines(effects), c.expected);
        carryOutModelEffects(services, effects);
        // One expected list serves for the effects and for the calls, which works as long as no
        // case returns a board parameter load.
        EXPECT_EQ(services.calls, c.expected);
    }
}
