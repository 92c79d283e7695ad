// Split lines over a group's canvas: the layers' and the output ports'
// show flags and positions, and the saved custom layer split lines (save,
// delete, load). The device only stores and reports them: nothing reaches
// the FPGA, nothing is answered, no linked canvas is mirrored.
// Rows 0x100900, 0x100a00, 0x100b01-0x100b03, 0x100d01, 0x100d02.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr size_t kSplitPositionsAt = 3;
constexpr size_t kSplitPositionsLen = 64;

COutputGroup* splitLineGroup(CCommandCall& c) { return c.group(c.p[0]); }

// Show or hide: the layers' lines (100900) or the output ports' (100d01).
// Set is a member of the group's ports family, which keeps both lines.
template <auto Set, uint16_t Code>
void runSplitLineShow(CCommandCall& c) {
    logging::info("{}:SEnableSplitLine groupIdx={},bEnable={}", c.name(), c.p[0], c.p[1]);
    COutputGroup* group = splitLineGroup(c);
    if (group != nullptr && (group->ports().*Set)(c.p[1])) c.groupChanged(c.p[0], {Code});
}

// Positions of one direction: the layers' lines (100a00) or the output
// ports' (100d02).
template <auto Set, uint16_t Code>
void runSplitLinePos(CCommandCall& c) {
    const uint8_t count = c.p[1];
    const uint8_t type = c.p[2];
    logging::info("{}:SSetSplitLinePos groupIdx={},bSplitType={},splitLineCnt={}", c.name(), c.p[0], type, count);
    COutputGroup* group = splitLineGroup(c);
    if (group != nullptr && (group->ports().*Set)(count, type, c.p.data() + kSplitPositionsAt, kSplitPositionsLen)) {
        c.groupChanged(c.p[0], {Code});
    }
}

void saveCustomSplitLines(CCommandCall& c) {
    logging::info("{}:SSetOGHeader groupIdx={}", c.name(), c.p[0]);
    COutputGroup* group = splitLineGroup(c);
    if (group == nullptr) return;
    group->layers().saveSplitLineAsCustom();
    c.groupChanged(c.p[0], {DB_OGCustomLayerSplitLine});
}

void deleteCustomSplitLines(CCommandCall& c) {
    logging::info("{}:SDeleteCustomLayerSplitLine groupIdx={}, id={}", c.name(), c.p[0], c.p[1]);
    COutputGroup* group = splitLineGroup(c);
    if (group != nullptr && group->layers().deleteCustomLayerSplitLine(c.p[1])) {
        c.groupChanged(c.p[0], {DB_OGCustomLayerSplitLine});
    }
}

// The loaded entry replaces the layers' lines; the group is saved, and the
// hosts hear of the custom list only.
void loadCustomSplitLines(CCommandCall& c) {
    logging::info("{}:SLoadCustomLayerSplitLine groupIdx={}, id={}", c.name(), c.p[0], c.p[1]);
    COutputGroup* group = splitLineGroup(c);
    if (group != nullptr && group->layers().loadCustomLayerSplitLine(c.p[1])) {
        c.groupChanged(c.p[0], {DB_OGCustomLayerSplitLine});
    }
}

}  // namespace

std::span<const SCommandRow> splitLineRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x100900,
         .payloadLen = 2,
         .refusals = kStoredHeldRefusals, .handler = runSplitLineShow<&COutputGroupPorts::setSplitLineEnable, DB_OGSplitLine>},
        {.number = 0x100a00,
         .payloadLen = 67,
         .refusals = kStoredHeldRefusals, .handler = runSplitLinePos<&COutputGroupPorts::setSplitLinePos, DB_OGSplitLine>},
        {.number = 0x100b01, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = saveCustomSplitLines},
        {.number = 0x100b02, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = deleteCustomSplitLines},
        {.number = 0x100b03, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = loadCustomSplitLines},
        {.number = 0x100d01,
         .payloadLen = 2,
         .refusals = kStoredHeldRefusals, .handler = runSplitLineShow<&COutputGroupPorts::setOutputPortSplitLineEnable, DB_OGOutputPortSplitLine>},
        {.number = 0x100d02,
         .payloadLen = 67,
         .refusals = kStoredHeldRefusals, .handler = runSplitLinePos<&COutputGroupPorts::setOutputPortSplitLinePos, DB_OGOutputPortSplitLine>},
    };
    return kRows;
}
