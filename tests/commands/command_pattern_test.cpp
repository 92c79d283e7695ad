// The command pattern: a class named by its number, the answer guard that
// sends the immediate status on every return path, the family refusal gate
// and the command context a test can replace.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "commands/device/CommandContext.h"
#include "commands/device/HostCommand.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "reads_TestSupport.h"
#include "support/LogCapture.h"

using namespace readstest;

namespace {

CDeviceSimulatorHelper& model() {
    getDeviceSimulator();
    return *g_deviceSimulatorHelper;
}

// Records what a handler asks of the layers around it; the model is the real one.
class RecordingContext : public ICommandContext {
public:
    CDeviceSimulator& boards() override { return *getDeviceSimulator(); }
    CDeviceSimulatorHelper& model() override { return ::model(); }
    void writeFpgaParams(const std::set<uint32_t>& ids, const std::vector<uint8_t>&, uint32_t) override {
        fpgaIds.insert(ids.begin(), ids.end());
    }
    void requestSave(ESaveKind kind) override { saves.push_back(kind); }
    void requestUpload(const std::vector<uint16_t>& codes) override { uploads.insert(uploads.end(), codes.begin(), codes.end()); }

    std::set<uint32_t> fpgaIds;
    std::vector<ESaveKind> saves;
    std::vector<uint16_t> uploads;
};

// Payload byte 0 picks the way out of the handler.
class CHostToArmFrame7f0100 : public THostCommand<0x7f0100, CHostToArmFrame00> {
public:
    using THostCommand::THostCommand;

protected:
    const SRefusalGate& gate() const override {
        static const SRefusalGate kGate{EDeviceWorkStatus_BkgImage, true, true, true};
        return kGate;
    }
    void handle(ICommandContext& context, CAnswerGuard& guard, std::vector<FrameWrapperPtr>&) override {
        const std::vector<uint8_t> p = getPayload(2, 0);
        switch (p[0]) {
            case 0:  // done, with a change
                context.writeFpgaParams({7}, {0}, 0);
                context.requestSave(ESaveKind::BasicParam);
                context.requestUpload({0x0061});
                return;
            case 1:  // invalid, with a value and data
                guard.status(kStatusInvalid, 0x0102);
                guard.data(p.data(), 2);
                return;
            default:  // the object named does not exist: no answer at all
                guard.dismiss();
                return;
        }
    }
};

std::vector<uint8_t> request(uint8_t way, uint8_t flags, uint16_t requestId = 0x1234) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x7f01;
    spec.targetIndex = 0;
    spec.flags = flags;
    spec.requestId = requestId;
    return testsupport::buildHostFrame(spec, {way, 0x55});
}

struct PatternTest : ::testing::Test {
    PatternTest() : scoped(context) {
        CBaseFrameFactory::registerCommand(CHostToArmFrame7f0100::kNumber, createFrameObject<CHostToArmFrame7f0100>);
        model().setDeviceParamReady(true);
    }
    ~PatternTest() override { model().setDeviceParamReady(false); }
    ParserHarness harness;
    RecordingContext context;
    CScopedCommandContext scoped;
};

}  // namespace

TEST(CommandPattern, ClassNameComesFromTheNumber) {
    EXPECT_EQ(CHostToArmFrame7f0100::commandName(), "CHostToArmFrame7f0100");
    EXPECT_EQ(CBaseFrameFactory::getFrameClassName(hostWrapper(request(0, 0))), CHostToArmFrame7f0100::commandName());
}

TEST_F(PatternTest, ImmediateStatusOnEveryReturnPathWhenAsked) {
    struct Case {
        uint8_t way;
        uint16_t status;
        uint16_t value;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {{0, kStatusDone, 0, {0, 0}}, {1, kStatusInvalid, 0x0102, {1, 0x55}}};
    for (const Case& c : cases) {
        const std::vector<FrameWrapperPtr> answers = harness.send(request(c.way, 0x04));
        ASSERT_EQ(answers.size(), 1u) << int{c.way};
        const std::vector<uint8_t> a = bytesOf(answers[0]);
        ASSERT_EQ(a.size(), 36u);
        EXPECT_EQ(a[0] | a[1] << 8, 0x00EF);
        EXPECT_EQ(a[8] | a[9] << 8, 0x1234);
        EXPECT_EQ(a[10] | a[11] << 8, 0x7f01);
        EXPECT_EQ(a[20] | a[21] << 8, c.status);
        EXPECT_EQ(a[22] | a[23] << 8, c.value);
        EXPECT_EQ(a[24], c.data[0]);
        EXPECT_EQ(a[25], c.data[1]);
        EXPECT_EQ(answers[0]->debug, "host_answer_immediately");
    }
    // Not asked for, or dismissed by the handler: nothing goes back.
    EXPECT_TRUE(harness.send(request(1, 0x00)).empty());
    EXPECT_TRUE(harness.send(request(2, 0x04)).empty());
    // What the handler asked of its context went to the one in place.
    EXPECT_EQ(context.fpgaIds, (std::set<uint32_t>{7}));
    EXPECT_EQ(context.saves, (std::vector<ESaveKind>{ESaveKind::BasicParam}));
    EXPECT_EQ(context.uploads, (std::vector<uint16_t>{0x0061}));
}

TEST_F(PatternTest, TheFamilyGateRefusesBeforeTheHandler) {
    struct Case {
        const char* what;
        std::function<void(bool)> set;
        uint16_t status;
        const char* log;
    };
    const Case cases[] = {
        {"busy", [](bool on) { model().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, on); }, kStatusBusy, "busy (16)"},
        {"upgrade", [](bool on) { model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, on); }, kStatusBusy,
         "firmware upgrade running"},
        {"not ready", [](bool on) { model().setDeviceParamReady(!on); }, kStatusInvalid, "device parameters not ready"},
    };
    for (const Case& c : cases) {
        c.set(true);
        testsupport::LogCapture log;
        const std::vector<FrameWrapperPtr> answers = harness.send(request(0, 0x04));
        c.set(false);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0]->data[20] | answers[0]->data[21] << 8, c.status) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what;
        // Refused: the handler never ran.
        EXPECT_TRUE(context.saves.empty()) << c.what;
        // Without the flag a refusal sends nothing either.
        c.set(true);
        EXPECT_TRUE(harness.send(request(0, 0x00)).empty()) << c.what;
        c.set(false);
        context.saves.clear();
    }
}

TEST(CommandPattern, ScopedContextRestoresThePreviousOne) {
    ICommandContext& before = commandContext();
    {
        RecordingContext outer;
        CScopedCommandContext a(outer);
        EXPECT_EQ(&commandContext(), &outer);
        {
            RecordingContext inner;
            CScopedCommandContext b(inner);
            EXPECT_EQ(&commandContext(), &inner);
        }
        EXPECT_EQ(&commandContext(), &outer);
    }
    EXPECT_EQ(&commandContext(), &before);
    // The default context warns once per operation it cannot carry out and counts the calls.
    testsupport::LogCapture log;
    const uint64_t calls = unwiredCommandCalls("requestSave");
    commandContext().requestSave(ESaveKind::All);
    commandContext().requestSave(ESaveKind::All);
    EXPECT_EQ(unwiredCommandCalls("requestSave"), calls + 2);
    EXPECT_LE(log.count("requestSave not wired"), 1u);
}
