// Device-wide brightness: the automatic brightness and the netport groups
// (up to ten sets of LED netports sharing one brightness). Main loop thread.
// Row 0x005600: the automatic brightness (enable, value) is stored and the
// main board's frame sent every time; nothing saved or uploaded.
// Rows 0x005700-0x005a00: the groups on or off, their names, members and
// brightness. A list holds groupCnt entries (1-10; above 10 logged and
// nothing stored); entries stop at the first group index above 9. A change
// rewrites the whole device's netport brightness (not for names), is saved
// with the basic parameters and uploads DB_NetportGroup. No answer.

#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Log.h"

#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr uint16_t kMaxNetportGroups = 10;
constexpr size_t kGroupEntriesAt = 2;

void setAutoBrightness(CCommandCall& c) {
    const uint8_t enable = c.p[0];
    const uint8_t bright = c.p[1];
    logging::info("enable={},bright = {}", enable, bright);
    c.deviceRecord().setAutoBright(static_cast<uint16_t>(enable | (bright << 8)));
    // Sent even unchanged: the main board may have lost it.
    c.context.sendDeviceFrames(EDeviceFrames::AutoBright);
}

void enableNetportGroups(CCommandCall& c) {
    const uint8_t enable = c.p[0];
    logging::info("{}:SEnableNetportGroup enable={}", c.name(), enable);
    if (!c.deviceRecord().setNetportGroupEnable(enable)) return;
    c.context.sendDeviceFrames(EDeviceFrames::NetportBright);
    logging::info("{}:SEnableNetportGroup enable={} bChange : {}", c.name(), enable, 1);
    c.basicParamChanged({DB_NetportGroup});
}

// groupCnt, its log lines and the entries the payload holds (at most ten).
template <typename Entry>
uint16_t readGroupEntries(const CCommandCall& c, Entry (&entries)[kMaxNetportGroups]) {
    const uint16_t count = c.reader().get16(0);
    if (count > kMaxNetportGroups) {
        logging::error("over netport group cnt, max cnt {}, current cnt={}", kMaxNetportGroups, count);
    }
    // The count check comes before the dump, so the row dumps here.
    logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize));
    std::memcpy(static_cast<void*>(entries), c.p.data() + kGroupEntriesAt, sizeof(entries));
    logging::info("groupCnt={}", count);
    return count;
}

// The entries a log walks: those the payload holds, in order.
uint16_t loggedEntries(uint16_t count) { return std::min(count, kMaxNetportGroups); }

// After a change of members or brightness: the rewrite, then the upload.
void netportBrightChanged(CCommandCall& c) {
    c.context.sendDeviceFrames(EDeviceFrames::NetportBright);
    c.basicParamChanged({DB_NetportGroup});
}

void setNetportGroupNames(CCommandCall& c) {
    SNetportGroupNameEntry entries[kMaxNetportGroups];
    const uint16_t count = readGroupEntries(c, entries);
    for (uint16_t i = 0; i < loggedEntries(count); ++i) {
        logging::info("groupIdx={},str={}", entries[i].groupIndex,
                      std::string(entries[i].name, strnlen(entries[i].name, sizeof(entries[i].name))));
    }
    if (c.deviceRecord().setNetportGroupNames(count, entries)) c.basicParamChanged({DB_NetportGroup});
}

void setNetportGroupContents(CCommandCall& c) {
    SNetportGroupContentEntry entries[kMaxNetportGroups];
    const uint16_t count = readGroupEntries(c, entries);
    for (uint16_t i = 0; i < loggedEntries(count); ++i) {
        logging::info("groupIdx={}", entries[i].groupIndex);
        logFrameDump(entries[i].content, sizeof(entries[i].content));
    }
    if (c.deviceRecord().setNetportGroupContents(count, entries)) netportBrightChanged(c);
}

void setNetportGroupBrights(CCommandCall& c) {
    SNetportGroupBrightEntry entries[kMaxNetportGroups];
    const uint16_t count = readGroupEntries(c, entries);
    for (uint16_t i = 0; i < loggedEntries(count); ++i) {
        logging::info("groupIdx={},bright={}", entries[i].groupIndex, entries[i].bright);
    }
    if (c.deviceRecord().setNetportGroupBrights(count, entries)) netportBrightChanged(c);
}

}  // namespace

std::span<const SCommandRow> netportGroupRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x005600, .payloadLen = 2, .handler = setAutoBrightness},
        {.number = 0x005700, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = enableNetportGroups},
        {.number = 0x005800, .payloadLen = 342, .refusals = kStoredHeldRefusals, .handler = setNetportGroupNames, .dump = EDump::None},
        {.number = 0x005900, .payloadLen = 342, .refusals = kStoredHeldRefusals, .handler = setNetportGroupContents, .dump = EDump::None},
        {.number = 0x005a00, .payloadLen = 42, .refusals = kStoredHeldRefusals, .handler = setNetportGroupBrights, .dump = EDump::None},
    };
    return kRows;
}
