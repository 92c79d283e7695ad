// The command pattern: a row run by the generic runner (payload padded to the
// row's length, secret bytes kept out of the dump, refusals in order with
// their own texts and statuses, the immediate status on every return path),
// the registry of rows, the class of its own named by its number, and the
// command context each command object is handed.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "commands/context_TestSupport.h"
#include "model/state/DeviceWorkStatus.h"
#include "commands/reads_TestSupport.h"
#include "support/LogCapture.h"

using namespace readstest;

namespace {


std::vector<uint8_t> g_seenPayload;

// Payload byte 0 picks the way out of the handler.
void patternHandler(CCommandCall& c) {
    g_seenPayload = c.p;
    switch (c.p[0]) {
        case 0:  // done, with a change
            c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::AddedDelay}, {0}, 0});
            c.basicParamChanged({0x0061});
            return;
        case 1:  // invalid, with a value and data
            c.status(kStatusInvalid, 0x0102);
            c.statusData(c.p.data(), 2);
            return;
        default:  // the object named does not exist: no answer at all
            c.dismiss();
            return;
    }
}

bool bkgImageBusy(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_BkgImage); }
bool upgrading(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_FwUpgrade); }
bool notReady(CCommandCall& c) { return !c.modelView().paramsReady(); }
bool restoring(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_Restore); }

const SRefusal kRefusals[] = {
    {bkgImageBusy, kStatusBusy, "pattern: background image busy"},
    {upgrading, kStatusBusy, "pattern: firmware upgrade running"},
    {notReady, kStatusInvalid, "pattern: device parameters not ready"},
    {restoring, kNoStatus, "pattern: dropped while restoring"},
};

void listHandler(CCommandCall& c) { g_seenPayload = c.p; }

// The registry keeps a row by its address: the family's table is the one
// copy, and the names below refer into it.
const SCommandRow kRows[] = {
    {.number = 0x7f0100,
     .payloadLen = 4,
     .answer = EAnswer::Immediate,
     .refusals = kRefusals,
     .handler = patternHandler,
     .secretFrom = 2},
    // A 3-byte head with the count at byte 1, items of 2 bytes (at most 3),
    // then a 1-byte tail.
    {.number = 0x7f0300,
     .payloadLen = 3,
     .handler = listHandler,
     .list = {.countAt = 1, .countBytes = 1, .itemSize = 2, .maxCount = 3, .tail = 1}},
};
const SCommandRow& kRow = kRows[0];

// A command with a class of its own.
class CHostToArmFrame7f0200 : public THostCommand<0x7f0200, CHostToArmFrame00> {
public:
    using THostCommand::THostCommand;
};

std::vector<uint8_t> request(std::vector<uint8_t> payload, uint8_t flags, uint16_t requestId = 0x1234) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x7f01;
    spec.targetIndex = 0;
    spec.flags = flags;
    spec.requestId = requestId;
    return testsupport::buildHostFrame(spec, payload);
}

struct PatternTest : ::testing::Test {
    PatternTest() {
        harness.useContext(context);
        registerCommandFamily<CHostToArmFrame00>(kRows, {}, {});
        model().setDeviceParamReady(true);
    }
    CDeviceSimulatorHelper& model() { return context.model(); }
    ParserHarness harness;
    cmdtest::CRecordingContext context;
};

}  // namespace

TEST(CommandPattern, ClassNameComesFromTheNumber) {
    EXPECT_EQ(CHostToArmFrame7f0200::commandName(), "CHostToArmFrame7f0200");
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x7f02;
    EXPECT_EQ(CBaseFrameFactory::getFrameClassName(hostWrapper(testsupport::buildHostFrame(spec, {}))),
              CHostToArmFrame7f0200::commandName());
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
        const std::vector<FrameWrapperPtr> answers = harness.send(request({c.way, 0x55}, 0x04));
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
    EXPECT_TRUE(harness.send(request({1, 0x55}, 0x00)).empty());
    EXPECT_TRUE(harness.send(request({2, 0x55}, 0x04)).empty());
    // The payload reached the handler padded with zeros to the row's length.
    EXPECT_EQ(g_seenPayload, (std::vector<uint8_t>{2, 0x55, 0, 0}));
    // What the handler asked of its context went to the one in place, saves first.
    EXPECT_EQ(context.lines, (std::vector<std::string>{"fpga ids 7 groups 0", "save basic", "upload blocks 97"}));
    ASSERT_EQ(context.origins.size(), 1u);
    EXPECT_EQ(context.origins[0].requestId, 0x1234);
}

// The runner reads a list row's head, its items and its tail into the
// payload the handler gets, zeros for what the frame does not hold, and no
// more than that.
TEST_F(PatternTest, AListRowReadsItsItemsAndTailAfterTheHead) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> seen;
    };
    const Case cases[] = {
        {"two items and the tail", {9, 2, 8, 1, 1, 2, 2, 7, 0xEE}, {9, 2, 8, 1, 1, 2, 2, 7}},
        {"the second item cut short", {9, 2, 8, 1, 1, 2}, {9, 2, 8, 1, 1, 2, 0, 0}},
        {"no items", {9, 0, 8, 5, 0xEE}, {9, 0, 8, 5}},
        {"the head cut short", {9}, {9, 0, 0, 0}},
        {"a count above its bound", {9, 4, 8, 1, 1}, {9, 4, 8}},
    };
    for (const Case& c : cases) {
        testsupport::HostFrameSpec spec;
        spec.mainType = 0x7f03;
        spec.targetIndex = 0;
        g_seenPayload.clear();
        harness.send(testsupport::buildHostFrame(spec, c.payload));
        EXPECT_EQ(g_seenPayload, c.seen) << c.what;
    }
}

TEST_F(PatternTest, RefusalsComeInOrderBeforeTheHandlerWithTheirOwnTexts) {
    struct Case {
        const char* what;
        std::function<void(bool)> set;
        int32_t status;  // kNoStatus: nothing goes back even when asked
        const char* log;
    };
    const Case cases[] = {
        {"busy", [this](bool on) { model().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, on); }, kStatusBusy,
         "pattern: background image busy"},
        {"upgrade and restore: the first refusal speaks",
         [this](bool on) {
             model().setDeviceWorkStatus(EDeviceWorkStatus_FwUpgrade, on);
             model().setDeviceWorkStatus(EDeviceWorkStatus_Restore, on);
         },
         kStatusBusy, "pattern: firmware upgrade running"},
        {"not ready", [this](bool on) { model().setDeviceParamReady(!on); }, kStatusInvalid,
         "pattern: device parameters not ready"},
        {"restore", [this](bool on) { model().setDeviceWorkStatus(EDeviceWorkStatus_Restore, on); }, kNoStatus,
         "pattern: dropped while restoring"},
    };
    for (const Case& c : cases) {
        c.set(true);
        testsupport::LogCapture log;
        const std::vector<FrameWrapperPtr> answers = harness.send(request({0}, 0x04));
        c.set(false);
        if (c.status == kNoStatus) {
            EXPECT_TRUE(answers.empty()) << c.what;
        } else {
            ASSERT_EQ(answers.size(), 1u) << c.what;
            EXPECT_EQ(answers[0]->data[20] | answers[0]->data[21] << 8, c.status) << c.what;
        }
        EXPECT_TRUE(log.contains(c.log)) << c.what;
        EXPECT_EQ(log.count("pattern: "), 1u) << c.what;
        // Refused: the handler never ran.
        EXPECT_TRUE(context.lines.empty()) << c.what;
        // Without the flag a refusal sends nothing either.
        c.set(true);
        EXPECT_TRUE(harness.send(request({0}, 0x00)).empty()) << c.what;
        c.set(false);
        context.lines.clear();
    }
}

TEST_F(PatternTest, TheDumpStopsBeforeTheSecretBytes) {
    const logging::Level level = logging::level();
    logging::setLevel(logging::Level::debug);
    testsupport::LogCapture log;
    harness.send(request({2, 0x5A, 0xAB, 0xCD}, 0x00));
    logging::setLevel(level);
    EXPECT_TRUE(log.contains(" 0x01:  02 5a"));
    EXPECT_FALSE(log.contains("02 5a ab")) << "a secret byte reached the log";
}

TEST(CommandRegistry, ANumberTakesOneRowAndNamesFindIt) {
    registerCommandRow(kRow);
    EXPECT_TRUE(registerCommandRow(kRow));  // the same row again: harmless
    const SCommandRow other{.number = 0x7f0100, .payloadLen = 1};
    testsupport::LogCapture log;
    EXPECT_FALSE(registerCommandRow(other));
    EXPECT_TRUE(log.contains("CHostToArmFrame7f0100 has a row already"));
    EXPECT_EQ(commandRow(0x7f0100), &kRow);
    EXPECT_EQ(commandRowByName("CHostToArmFrame7f0100"), &kRow);
    EXPECT_EQ(commandRowByName("CHostToArmFrame7f0101"), nullptr);
    EXPECT_EQ(commandRowByName("CFpgaToArmFrame01"), nullptr);
}

// The family tables are the registration: every row is found by its name,
// once, and makes a command object of that name. The rows are counted from
// the tables themselves (a new row needs no count changed here); what a
// count guarded, that no family's tables drop out of the registration, is
// asserted per family.
TEST(CommandRegistry, EveryRowOfTheFamilyTablesResolvesByName) {
    registerDeviceCommandClasses();
    registerOutputGroupCommandClasses();
    std::set<uint32_t> numbers;
    size_t rows = 0;
    const struct {
        const char* family;
        decltype(deviceCommandTables()) tables;
    } families[] = {{"device", deviceCommandTables()},
                    {"input video", inputVideoCommandTables()},
                    {"output board", outputBoardCommandTables()},
                    {"output group", outputGroupCommandTables()}};
    for (const auto& [family, tables] : families) {
        size_t familyRows = 0;
        for (std::span<const SCommandRow> table : tables) {
            EXPECT_FALSE(table.empty()) << "an empty table of the " << family << " family";
            familyRows += table.size();
        }
        EXPECT_GT(familyRows, 0u) << "the " << family << " family registers no row";
        for (std::span<const SCommandRow> table : tables) {
            for (const SCommandRow& row : table) {
                ++rows;
                numbers.insert(row.number);
                const std::string name = hostCommandName(row.number);
                EXPECT_EQ(commandRowByName(name), &row) << name;
                EXPECT_FALSE(CBaseFrameFactory::isStub(name)) << name;
                std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
                ASSERT_NE(object, nullptr) << name;
                EXPECT_EQ(object->getClassName(), name);
            }
        }
    }
    EXPECT_EQ(numbers.size(), rows) << "a number in two rows";
}

// A row's object and a class of its own work on the context they were
// handed, one never handed on the unwired default; a frame that is no
// command takes none.
TEST_F(PatternTest, EachCommandObjectWorksOnTheContextItWasHanded) {
    registerCommandFamily<CHostToArmFrame00>({}, std::array{commandEntry<CHostToArmFrame7f0200>()}, {});
    for (uint32_t number : {kRow.number, CHostToArmFrame7f0200::kNumber}) {
        std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(hostCommandName(number)));
        auto* frame = dynamic_cast<CBaseFrame*>(object.get());
        auto* command = dynamic_cast<CHandedCommandContext*>(object.get());
        ASSERT_TRUE(frame != nullptr && command != nullptr) << number;
        EXPECT_EQ(&command->handedContext(), &unwiredCommandContextDefaults()) << number;
        EXPECT_TRUE(handCommandContext(*frame, context));
        EXPECT_EQ(&command->handedContext(), &context) << number;
    }
    CHostToArmFrame00 family("CHostToArmFrame00family");
    EXPECT_FALSE(handCommandContext(family, context));
}

// The unwired default warns once per operation, counts every call and
// refuses what it is asked.
TEST(CommandPattern, TheUnwiredContextIsLoudAndCounts) {
    CUnwiredCommandContext unwired;
    testsupport::LogCapture log;
    const uint64_t saves = CUnwiredCommandContext::calls("save");
    unwired.save(SSaveRequest{ESaveKind::All});
    unwired.save(SSaveRequest{ESaveKind::Basic});
    EXPECT_EQ(CUnwiredCommandContext::calls("save"), saves + 2);
    EXPECT_LE(log.count("commands service not wired: save"), 1u);
    EXPECT_FALSE(unwired.runJob(nullptr));
    EXPECT_FALSE(unwired.backUp().requestDeleteBackUp(5, 1));
    EXPECT_GE(CUnwiredCommandContext::calls("runJob"), 1u);
}
