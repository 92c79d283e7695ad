// Every log line a host frame provokes spends its call site's budget, the
// commands' own lines too: with the budgets' second held still, once each
// site has written its burst, a flood of any registered command number
// writes next to nothing, so no host can roll the log's history out.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "reads_TestSupport.h"
#include "support/BudgetClock.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"

namespace {

// Frames of one command after its sites spent their bursts, and what those
// frames may log per thousand (a few summary lines, no line per frame).
constexpr int kWarmFrames = static_cast<int>(logging::kBurstLines) + 2;
constexpr int kCountedFrames = 100;
constexpr size_t kBytesPerThousandFrames = 2048;

std::vector<uint8_t> commandFrame(uint32_t number, size_t payloadLen) {
    testsupport::HostFrameSpec spec;
    spec.mainType = static_cast<uint16_t>(number >> 8);
    spec.subCmdNum = static_cast<uint8_t>(number & 0xFF);
    // Zeros, at least the row's length: group 0, item 0, every flag off.
    return testsupport::buildHostFrame(spec, std::vector<uint8_t>(std::max<size_t>(payloadLen, 64), 0));
}

std::vector<const SCommandRow*> everyRow() {
    std::vector<const SCommandRow*> rows;
    for (const auto& tables : {deviceCommandTables(), inputVideoCommandTables(), outputBoardCommandTables(),
                               outputGroupCommandTables()}) {
        for (std::span<const SCommandRow> table : tables) {
            for (const SCommandRow& row : table) rows.push_back(&row);
        }
    }
    return rows;
}

// Sends one command's frames: the burst first, then the counted ones;
// returns the bytes the counted ones logged and the lines, for a message.
size_t floodOne(readstest::ParserHarness& harness, const SCommandRow& row, std::string* lines) {
    const std::vector<uint8_t> frame = commandFrame(row.number, row.payloadLen);
    // Captured through the burst as after it; what the service writes
    // counts (info and above: its debug lines go nowhere).
    testsupport::LogCapture log;
    for (int i = 0; i < kWarmFrames; ++i) harness.send(frame);
    const size_t warm = log.linesAtInfoOrAbove().size();
    for (int i = 0; i < kCountedFrames; ++i) harness.send(frame);
    const std::vector<std::string> all = log.linesAtInfoOrAbove();
    size_t bytes = 0;
    for (size_t i = warm; i < all.size(); ++i) {
        bytes += all[i].size() + 1;
        if (lines != nullptr) *lines += all[i].substr(0, 160) + "\n";
    }
    return bytes;
}

}  // namespace

TEST(CommandLogBudget, EveryCommandNumberLogsBoundedBytesPerThousandFrames) {
    testsupport::BudgetClock budgets;
    registerOutputGroupCommandClasses();
    readstest::ParserHarness harness;
    const std::vector<const SCommandRow*> rows = everyRow();
    ASSERT_GT(rows.size(), 250u);
    size_t total = 0;
    for (const SCommandRow* row : rows) {
        std::string lines;
        const size_t bytes = floodOne(harness, *row, &lines);
        total += bytes;
        EXPECT_LE(bytes * 1000 / kCountedFrames, kBytesPerThousandFrames)
            << hostCommandName(row->number) << " logged " << bytes << " bytes in " << kCountedFrames
            << " frames after its burst:\n"
            << lines.substr(0, 2000);
    }
    const size_t frames = rows.size() * kCountedFrames;
    EXPECT_LE(total * 1000 / frames, kBytesPerThousandFrames / 4) << "bytes per 1,000 frames of all commands";
}

// The sites that wrote a line per frame past every budget: a command's own
// line through logFields, the subtitle command's colour, size and place
// lines. Each now writes its burst and then nothing while the second holds.
TEST(CommandLogBudget, NamedSitesSpendTheirBudget) {
    testsupport::BudgetClock budgets;
    registerOutputGroupCommandClasses();
    readstest::ParserHarness harness;
    const struct {
        uint32_t number;
        const char* text;
    } cases[] = {
        {0x106900, "SSetOGBitWidth"},
        {0x106700, "SSetOGHDRMode"},
        {0x10300c, "SSetOGSubtitle: fontSize="},
        {0x10300c, "SSetOGSubtitle: customPictureSize.width"},
        {0x10300c, "SSetOGSubtitle: enableScroll"},
    };
    for (const auto& c : cases) {
        budgets.refill();
        const SCommandRow* row = commandRow(c.number);
        ASSERT_NE(row, nullptr) << std::hex << c.number;
        const std::vector<uint8_t> frame = commandFrame(c.number, row->payloadLen);
        testsupport::LogCapture log;
        for (int i = 0; i < 50; ++i) harness.send(frame);
        EXPECT_EQ(log.count(c.text), logging::kBurstLines) << c.text;
    }
}
