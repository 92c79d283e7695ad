// Input groups and input binds: named lists of input sources the hosts keep
// in the device record. The device stores, saves and uploads them and does
// nothing else with them. Main loop thread.
// Rows 0x005f01-04 (input groups: add, delete, set content, rename) and
// 0x006601-04 (input binds: add, delete, set content, rename). An add takes
// the lowest free id (1-255; nothing when all are used); a list follows the
// fixed part of the payload, entries the frame does not hold read as zeros.
// Changes are saved with the basic parameters and uploaded: the count code
// and the list code after an add, the count code after a delete, the list
// code after a content or name change. No answer.

#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr uint16_t kGroupAddFixed = 40;
constexpr uint16_t kGroupContentFixed = 8;
constexpr uint16_t kBindAddFixed = 58;
constexpr uint16_t kBindContentFixed = 27;
constexpr uint16_t kGroupPortSize = sizeof(SInputGroupPort);
constexpr uint16_t kBindPortSize = sizeof(SInputBindPort);

// portCount entries of a list that starts after the fixed part of the payload.
// The row's list read puts them in the payload after the fixed part.
template <typename Entry>
std::vector<Entry> readEntries(const CCommandCall& c, uint8_t count, size_t fixedLength) {
    std::vector<Entry> entries(count);
    const size_t held = c.p.size() > fixedLength ? c.p.size() - fixedLength : 0;
    const size_t bytes = std::min(held, entries.size() * sizeof(Entry));
    if (bytes != 0) std::memcpy(static_cast<void*>(entries.data()), c.p.data() + fixedLength, bytes);
    return entries;
}

// A 32-byte name field of the payload.
void copyName(const CCommandCall& c, size_t at, char (&name)[32]) { std::memcpy(name, c.p.data() + at, sizeof(name)); }

// Sizes and grid of a bind, then its entries.
SInputBindContent readBindContent(const CCommandCall& c, size_t sizesAt, uint8_t count, size_t fixedLength) {
    wire::ByteReader r = c.reader();
    SInputBindContent content;
    content.bind_w = r.get32(sizesAt);
    content.bind_h = r.get32(sizesAt + 4);
    content.bind_iw = r.get32(sizesAt + 8);
    content.bind_ih = r.get32(sizesAt + 12);
    content.bind_row = r.get16(sizesAt + 16);
    content.bind_col = r.get16(sizesAt + 18);
    content.ports = readEntries<SInputBindPort>(c, count, fixedLength);
    return content;
}

void addInputGroup(CCommandCall& c) {
    CBasicData& record = c.deviceRecord();
    uint8_t id = 0;
    if (!record.addInputGroup(id)) return;
    char name[32];
    copyName(c, 8, name);
    const bool named = record.setInputGroupName(id, name);
    const bool filled = record.setInputGroupContent(id, readEntries<SInputGroupPort>(c, c.p[1], kGroupAddFixed));
    if (named || filled) c.basicParamChanged({DB_InputGroupNum, DB_InputGroup});
}

void deleteInputGroup(CCommandCall& c) {
    if (c.deviceRecord().deleteInputGroup(c.p[0])) c.basicParamChanged({DB_InputGroupNum});
}

void setInputGroupContent(CCommandCall& c) {
    const auto ports = readEntries<SInputGroupPort>(c, c.p[1], kGroupContentFixed);
    if (c.deviceRecord().setInputGroupContent(c.p[0], ports)) c.basicParamChanged({DB_InputGroup});
}

void renameInputGroup(CCommandCall& c) {
    char name[32];
    copyName(c, 4, name);
    if (c.deviceRecord().setInputGroupName(c.p[0], name)) c.basicParamChanged({DB_InputGroup});
}

void addInputBind(CCommandCall& c) {
    CBasicData& record = c.deviceRecord();
    uint8_t id = 0;
    if (!record.addInputBind(id)) return;
    char name[32];
    copyName(c, 1, name);
    const bool named = record.setInputBindName(id, name);
    const bool filled = record.setInputBindContent(id, readBindContent(c, 38, c.p[0], kBindAddFixed));
    if (named || filled) c.basicParamChanged({DB_InputBindingNum, DB_InputBinding});
}

void deleteInputBind(CCommandCall& c) {
    if (c.deviceRecord().deleteInputBind(c.p[0])) c.basicParamChanged({DB_InputBindingNum});
}

void setInputBindContent(CCommandCall& c) {
    const SInputBindContent content = readBindContent(c, 7, c.p[1], kBindContentFixed);
    if (c.deviceRecord().setInputBindContent(c.p[0], content)) c.basicParamChanged({DB_InputBinding});
}

void renameInputBind(CCommandCall& c) {
    char name[32];
    copyName(c, 1, name);
    if (c.deviceRecord().setInputBindName(c.p[0], name)) c.basicParamChanged({DB_InputBinding});
}

}  // namespace

std::span<const SCommandRow> inputGroupRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x005f01, .payloadLen = kGroupAddFixed, .refusals = kStoredHeldRefusals, .handler = addInputGroup,
         .list = {.countAt = 1, .countBytes = 1, .itemSize = kGroupPortSize}},
        {.number = 0x005f02, .payloadLen = 4, .refusals = kStoredHeldRefusals, .handler = deleteInputGroup},
        {.number = 0x005f03, .payloadLen = kGroupContentFixed, .refusals = kStoredHeldRefusals, .handler = setInputGroupContent,
         .list = {.countAt = 1, .countBytes = 1, .itemSize = kGroupPortSize}},
        {.number = 0x005f04, .payloadLen = 36, .refusals = kStoredHeldRefusals, .handler = renameInputGroup},
        {.number = 0x006601, .payloadLen = kBindAddFixed, .refusals = kStoredHeldRefusals, .handler = addInputBind,
         .list = {.countAt = 0, .countBytes = 1, .itemSize = kBindPortSize}},
        {.number = 0x006602, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = deleteInputBind},
        {.number = 0x006603, .payloadLen = kBindContentFixed, .refusals = kStoredHeldRefusals, .handler = setInputBindContent,
         .list = {.countAt = 1, .countBytes = 1, .itemSize = kBindPortSize}},
        {.number = 0x006604, .payloadLen = 33, .refusals = kStoredHeldRefusals, .handler = renameInputBind},
    };
    return kRows;
}
