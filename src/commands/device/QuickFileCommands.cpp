// The quick file of an output group (its complex layout): 0x0801 releases
// it, 0x0802 writes a piece, 0x0803 checks a range's CRC, 0x0804 reads a
// range back; each posts a quick-file job and never answers. Main loop
// thread.
// Rows 0x000801 to 0x000804.

#include "commands/device/DeviceTables.h"

#include <memory>

#include "platform/Log.h"

#include "media/QuickFileOpHandle.h"
#include "util/Wire.h"

namespace {

constexpr size_t kQuickFileHeadLen = 36;
constexpr uint8_t kGroupQuickFile = 0;

void postQuickFileJob(CCommandCall& c, uint8_t operation, std::vector<uint8_t> request) {
    if (c.reader().get8(0) != kGroupQuickFile) return;
    auto job = std::make_shared<CQuickFileOpHandle>(operation, std::move(request), false, c.requestId(),
                                                    c.replyRoute());
    job->setSource(c.request().sourceAddress);
    const auto runJob = [&c](const std::shared_ptr<CBaseEvent>& posted) { return c.context.runJob(posted); };
    // A refusal (queue or pool full) is logged where it happens, within a budget.
    CQuickFileOpHandle::post(c.context.quickFileJobs(), job, runJob);
}

void releaseQuickFile(CCommandCall& c) {
    logging::info("{} start...", c.name());
    postQuickFileJob(c, CQuickFileOpHandle::kOpRelease, c.p);
}

// The piece is taken as it arrived, never sized by opLen alone: a piece that
// does not carry its bytes, or lies outside a 32-bit file, is dropped.
void writeQuickFile(CCommandCall& c) {
    logging::info("{} start...", c.name());
    wire::ByteReader r = c.reader();
    const int32_t startAddr = static_cast<int32_t>(r.get32(24));
    const uint32_t opLen = r.get32(28);
    const size_t carried = c.received() > kQuickFileHeadLen ? c.received() - kQuickFileHeadLen : 0;
    if (opLen > carried || startAddr < 0 || static_cast<uint64_t>(startAddr) + opLen > UINT32_MAX) {
        logging::error("{}: piece of {} bytes at {} carries {} bytes, dropped", c.name(), opLen, startAddr, carried);
        return;
    }
    std::vector<uint8_t> request = c.p;  // a head the frame cut short reads as zeros
    request.resize(kQuickFileHeadLen + opLen, 0);
    postQuickFileJob(c, CQuickFileOpHandle::kOpWrite, std::move(request));
}

void checkQuickFile(CCommandCall& c) {
    logging::info("{} start...", c.name());
    postQuickFileJob(c, CQuickFileOpHandle::kOpCrcCheck, c.p);
}

void readQuickFile(CCommandCall& c) {
    logging::info("{} start...", c.name());
    postQuickFileJob(c, CQuickFileOpHandle::kOpRead, c.p);
}

}  // namespace

std::span<const SCommandRow> quickFileRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x000801, .payloadLen = 24, .refusals = kStoredHeldRefusals, .handler = releaseQuickFile, .dump = EDump::None},
        {.number = 0x000802, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = writeQuickFile},
        {.number = 0x000803, .payloadLen = 36, .refusals = kStoredHeldRefusals, .handler = checkQuickFile, .dump = EDump::None},
        {.number = 0x000804, .payloadLen = 32, .handler = readQuickFile, .dump = EDump::None},
    };
    return kRows;
}
