// How a group is built from inputs and output ports: its input-signal
// backup, its output-port joint, its list of output-port areas (add,
// delete, clear, modify, replace) and its layout enable. No other canvas is
// touched and nothing answers.
// Rows 0x10a600, 0x10a801, 0x10a806 to 0x10a80a, 0x10aa01.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/Log.h"

#include "commands/output_group/GroupSetting.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace ogportarea {

using namespace ogsetting;

// The item kind of the group's parameter counts in an item upload.
constexpr uint32_t kParamCountItem = 8;

// ---- input-signal backup ----

constexpr size_t kBackupHeader = 6;
constexpr size_t kSignalBytes = sizeof(SOGInputSignal);
static_assert(kSignalBytes == 6, "a backup signal is 6 bytes");
constexpr uint8_t kBackupBySignals = 3;

// Only way 3 lists signals; of those, only the whole ones the frame holds.
void setSignalBackup(CCommandCall& c) {
    const wire::ByteReader r = c.reader();
    const uint8_t way = r.padded8(1);
    const uint16_t count = r.padded16(4);
    logging::info("{}:SSetOGInputSignalBackupWayHeader: groupIdx={}, backupWay={}, signalCount={}", c.name(),
                  r.padded8(0), way, count);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    std::vector<SOGInputSignal> signals;
    if (way == kBackupBySignals) {
        const size_t present = r.size() > kBackupHeader ? (r.size() - kBackupHeader) / kSignalBytes : 0;
        signals.resize(std::min<size_t>(count, present));
        for (size_t i = 0; i < signals.size(); ++i) {
            std::memcpy(&signals[i], r.data() + kBackupHeader + i * kSignalBytes, kSignalBytes);
        }
    }
    if (!group->ports().setInputSignalBackup(way, signals)) return;
    writeAndReport(c, *group, {EFpgaParamBlock::DualDeviceBackup}, {DB_OGInputSignalBackupWay});
}

// ---- output-port joint ----

// The counts are kept as their low 8 bits; a new joint empties the areas.
void joinOutputPorts(CCommandCall& c) {
    const wire::ByteReader r = c.reader();
    const uint32_t ports = r.padded32(4);
    const uint8_t flag = r.padded8(8);
    const uint32_t lines = r.padded32(12);
    const uint32_t columns = r.padded32(16);
    logging::info("{}:SSetOGOutputPortJoint groupIdx={},flag={}, outputPortCnt={},columnCnt={},lineCnt={}", c.name(),
                  r.padded8(0), flag, ports, columns, lines);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    SOGOutputPortJoint joint;
    joint.portCount = static_cast<uint8_t>(ports);
    joint.jointFlag = flag;
    joint.lineCount = static_cast<uint8_t>(lines);
    joint.columnCount = static_cast<uint8_t>(columns);
    // The model's setter empties the areas even for the joint it holds; the
    // same joint again must keep them, unwritten and unreported otherwise.
    const SOGOutputPortJoint stored = group->ports().getOutputPortJoint();
    if (std::memcmp(&stored, &joint, sizeof(joint)) == 0) return;
    if (!group->ports().setOutputPortJoint(joint)) return;
    writeAndReport(c, *group, {EFpgaParamBlock::PortJoint}, {DB_OGOutputPortJoint});
}

// ---- output-port areas ----

constexpr size_t kAreaHeader = 24;
constexpr size_t kAreaUsed = 32;  // of a sub-block, at most its first 32 bytes count
constexpr uint64_t kMaxSubBlocks = 0xFFFF;

enum class EAreaOp : uint8_t { Add, Delete, Clear, Modify, Replace };

struct SAreaHeader {
    uint8_t groupIdx;
    uint8_t isIdx;
    uint32_t count;
    uint32_t length;
};

SAreaHeader areaHeader(const wire::ByteReader& r) { return {r.padded8(0), r.padded8(4), r.padded32(8), r.padded32(12)}; }

// Sub-block i as its first 32 bytes, zero past the sub-block length and
// past the payload.
std::array<uint8_t, kAreaUsed> subBlock(std::span<const uint8_t> p, uint64_t start, uint32_t length) {
    std::array<uint8_t, kAreaUsed> block{};
    const uint64_t wanted = std::min<uint64_t>(kAreaUsed, length);
    const uint64_t held = start < p.size() ? p.size() - start : 0;
    const size_t n = static_cast<size_t>(std::min(wanted, held));
    if (n > 0) std::memcpy(block.data(), p.data() + start, n);
    return block;
}

// An entry from a sub-block; the board index is always 0.
SOGOutputPortInfo areaEntry(const wire::ByteReader& b, int32_t id) {
    SOGOutputPortInfo e;
    e.id = id;
    e.slot = b.padded16(4);
    e.boardType = b.padded8(6);
    e.boardIdx = 0;
    e.videoType = b.padded8(8);
    e.videoIdx = b.padded8(9);
    e.x = static_cast<int32_t>(b.padded32(16));
    e.y = static_cast<int32_t>(b.padded32(20));
    e.width = static_cast<int32_t>(b.padded32(24));
    e.height = static_cast<int32_t>(b.padded32(28));
    return e;
}

// The sub-blocks walked: only those that start inside the payload, at most
// 65535, none for a length of 0; so a huge count ends at once.
uint64_t walkedSubBlocks(const SAreaHeader& h, size_t payloadSize) {
    if (h.count == 0 || h.length == 0 || payloadSize <= kAreaHeader) return 0;
    const uint64_t inside = (payloadSize - kAreaHeader + h.length - 1) / h.length;
    return std::min<uint64_t>({h.count, inside, kMaxSubBlocks});
}

bool applyArea(CCommandCall& c, COutputGroupPorts& group, EAreaOp op, std::span<const uint8_t> block) {
    const wire::ByteReader b(block);
    const SOGOutputPortInfo fresh = areaEntry(b, 0);
    switch (op) {
        case EAreaOp::Add:
            logging::info("{}: x={}, y={}, w={}, h={}", c.name(), b.padded32(16), b.padded32(20), b.padded32(24), b.padded32(28));
            return group.addOutputPortInfo(fresh, false);
        case EAreaOp::Replace:
            logging::info("{}: idx={}, x={}, y={}, w={}, h={}", c.name(), fresh.videoIdx, b.padded32(16), b.padded32(20),
                          b.padded32(24), b.padded32(28));
            return group.addOutputPortInfo(fresh, false);
        case EAreaOp::Delete:
            logging::info("{}: id={}", c.name(), b.padded32(0));
            return group.removeOutputPortInfo(static_cast<int32_t>(b.padded32(0)));
        case EAreaOp::Modify:
            logging::info("{}: x={}, y={}, w={}, h={}", c.name(), b.padded32(16), b.padded32(20), b.padded32(24), b.padded32(28));
            return group.setOutputPortInfo(static_cast<int32_t>(b.padded32(0)), areaEntry(b, static_cast<int32_t>(b.padded32(0))));
        case EAreaOp::Clear: break;
    }
    return false;
}

void runAreas(CCommandCall& c, EAreaOp op) {
    const std::vector<uint8_t>& p = c.p;
    const SAreaHeader h = areaHeader(c.reader());
    if (op == EAreaOp::Clear) {
        logging::info("{}:SClearOGMultOutputPortAreasHeader groupIdx={}", c.name(), h.groupIdx);
    } else {
        logging::info("{}:SAddGMultOutputPortAreasHeader: groupIdx={}, isIdx={}, portCnt={}, subblockLen={}", c.name(),
                      h.groupIdx, h.isIdx, h.count, h.length);
    }
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr) return;
    bool changed = false;
    if (op == EAreaOp::Clear || op == EAreaOp::Replace) changed = group->ports().clearOutputPorts();
    if (op != EAreaOp::Clear) {
        const uint64_t walked = walkedSubBlocks(h, p.size());
        for (uint64_t i = 0; i < walked; ++i) {
            const auto block = subBlock(p, kAreaHeader + i * h.length, h.length);
            if (applyArea(c, group->ports(), op, block)) changed = true;
        }
    }
    if (!changed) return;
    c.writeGroupParams(group, {EFpgaParamBlock::PortArea});
    if (op == EAreaOp::Add || op == EAreaOp::Replace) c.groupItemChanged(h.groupIdx, kParamCountItem, {DB_OGParamCnt});
    c.groupChanged(h.groupIdx, {DB_OGOutputPortPos});
}

void addPortAreas(CCommandCall& c) { runAreas(c, EAreaOp::Add); }
void deletePortAreas(CCommandCall& c) { runAreas(c, EAreaOp::Delete); }
void clearPortAreas(CCommandCall& c) { runAreas(c, EAreaOp::Clear); }
void modifyPortAreas(CCommandCall& c) { runAreas(c, EAreaOp::Modify); }
void replacePortAreas(CCommandCall& c) { runAreas(c, EAreaOp::Replace); }

// ---- layout ----

// The layout frames go out at once, also while the group's batch is open.
void enableGroupLayout(CCommandCall& c) {
    const uint8_t enable = c.p[1] & 0x01;
    logging::info("{}:SEnableOGLayout groupIdx={},bEnable={}", c.name(), c.p[0], enable);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || !group->ports().setEnableLayout(enable)) return;
    c.context.sendGroupFrames(EGroupFrames::Layout, group->identity().getGroupIdx());
    c.groupChanged(group->identity().getGroupIdx(), {DB_OG3DMisc});
}

constexpr SCommandRow kRows[] = {
    {.number = 0x10a600, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = setSignalBackup},
    {.number = 0x10a801, .payloadLen = 20, .refusals = kStoredHeldRefusals, .handler = joinOutputPorts},
    {.number = 0x10a806, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = addPortAreas},
    {.number = 0x10a807, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = deletePortAreas},
    {.number = 0x10a808, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = clearPortAreas},
    {.number = 0x10a809, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = modifyPortAreas},
    {.number = 0x10a80a, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = replacePortAreas},
    {.number = 0x10aa01, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = enableGroupLayout},
};

}  // namespace ogportarea

std::span<const SCommandRow> outputPortAreaRows() { return ogportarea::kRows; }
