// Output groups: custom layer split lines, scene groups, preset scenes and
// their contents, split lines, screen state, cyclic preset loading, 3D,
// input-signal backup, vsync, frequency multiplication and modes.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/PresetScene.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

constexpr uint32_t kCustomSplitLineEntry = 140;
// Each group finds room for 128 preset ids before its unit is written.
constexpr uint32_t kPresetCountRoom = 259;
constexpr uint32_t kPresetNameEntry = 138;
// Shared by the two preset blocks, since both write their layers through putPresetLayer. The last
// byte written there is 56, so bytes 57 to 59 of an entry are not set by it.
constexpr uint32_t kPresetLayerEntry = 60;
// Preset id (2 bytes), layer count (4 bytes) and flags (1 byte) take seven bytes, and the eighth
// is not written.
constexpr uint32_t kMultiPresetHead = 8;
constexpr uint32_t kSplitLineEntry = 136;
constexpr uint16_t kGroupCountLen = 34;
constexpr uint32_t kScreenStatusEntry = 18;
constexpr uint32_t kCyclicEntry = 272;
constexpr uint32_t kSceneGroupHead = 50;
constexpr uint32_t kSceneStep = 8;
// The right-eye count is the last byte of this head, at 16, so the right-eye entries start
// directly behind it.
constexpr uint32_t k3DHead = 17;
constexpr uint32_t kRightEyeEntry = 10;
constexpr uint32_t kBackupWayEntry = 5;
constexpr uint16_t kBackupWayWithSignals = 3;
constexpr uint32_t kVsyncEntry = 39;
constexpr uint32_t kFreqMultHead = 16;
constexpr uint32_t kFreqMultEntry = 20;
// The offsets in buildOGFreqMultInfoBlock depend on ten items. The record keeps ten single bytes
// from 6, ten six-byte items from 16 (6 + 10) and ten eight-byte items from 76 (16 + 60).
constexpr size_t kMaxFreqMultEntries = 10;
constexpr uint32_t kModesEntry = 68;
constexpr uint32_t kPollingEntry = 16;

// Copies the request's pointer list and drops the null entries, so the builders can dereference
// each group without a check and null groups are never counted in a block.
std::vector<COutputGroup*> requestedGroups(const CBlockRequest& request) {
    std::vector<COutputGroup*> groups = request.getOutputGroups();
    std::erase(groups, nullptr);
    return groups;
}

// One fixed-size entry per requested group; the first that does not fit
// ends the block. The count is one byte at 12.
template <typename WriteEntry>
uint32_t writeSceneGroupEntries(CBlockWriter& w, const CBlockRequest& request, uint16_t code, uint32_t entrySize,
                           WriteEntry writeEntry) {
    // With no room for the header nothing is written and 0 is returned, and the other builders
    // here start with the same kind of check.
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(code, entrySize);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        if (!w.fits(offset, entrySize)) break;
        // The group index goes in before the callback runs, so a callback may replace byte 0 of
        // its own entry. It receives the absolute offset of the entry, not one relative to the
        // first entry.
        w.put8(offset, group->identity().getGroupIdx());
        writeEntry(offset, *group);
        offset += entrySize;
        ++count;
    }
    // Length and count are known only once the loop has stopped, so they are filled into the
    // header last. They cover the entries written, not the groups asked for.
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// Maps one layer record to its 60-byte wire entry, and the two orders differ: record bytes 0 to 3
// land at 48, bytes 4 and 5 at 2. The source offsets are plain numbers into recordBytes, so a
// change in the layout of SOGLayerInfo must be followed here by hand. The position is one byte,
// which is why both callers stop at 255 layers.
void putPresetLayer(CBlockWriter& w, uint32_t at, uint8_t groupIdx, uint8_t position, const SOGLayerInfo& layer) {
    const uint8_t* r = recordBytes(layer);
    w.put8(at, groupIdx);
    w.put8(at + 1, position);
    w.putBytes(at + 2, r + 4, 2);
    w.putBytes(at + 4, r + 6, 4);
    w.put8(at + 8, r[26]);
    w.put8(at + 9, r[29]);
    w.putBytes(at + 11, r + 31, 2);
    w.putBytes(at + 13, r + 33, 16);
    w.put8(at + 29, r[11]);
    w.put8(at + 30, r[12]);
    w.put8(at + 31, r[17]);
    w.putBytes(at + 32, r + 13, 2);
    w.putBytes(at + 34, r + 15, 2);
    w.put8(at + 36, r[10]);
    w.putBytes(at + 40, r + 65, 8);
    w.putBytes(at + 48, r, 4);
    w.putBytes(at + 52, r + 18, 4);
    w.put8(at + 56, r[28]);
}

// Writes the lines of all requested groups as one flat list. Each entry repeats its group index,
// because nothing else marks where one group's lines end and the next group's begin.
uint32_t buildOGCustomLayerSplitLineBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGCustomLayerSplitLine, kCustomSplitLineEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    bool full = false;
    for (COutputGroup* group : requestedGroups(request)) {
        // There is one such byte for the whole block, so it ends up holding the last group
        // visited, even if that group has no lines.
        w.put8(15, group->identity().getGroupIdx());
        for (const SOGCustomLayerSplitLine& line : group->layers().getCustomLayerSplitLines()) {
            if (!w.fits(offset, kCustomSplitLineEntry)) {
                // The break leaves only the inner loop. The flag also stops the outer one, so no
                // later group can replace byte 15 or add lines after a list that was cut short.
                full = true;
                break;
            }
            const uint8_t* r = recordBytes(line);
            w.put8(offset, group->identity().getGroupIdx());
            w.put8(offset + 1, r[0]);
            w.put8(offset + 5, r[1]);
            // These 134 bytes fill the entry to its end: 6 + 134 = 140.
            w.putBytes(offset + 6, r + 2, 134);
            offset += kCustomSplitLineEntry;
            ++count;
        }
        if (full) break;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// Units vary in length, so the header gets 0 as its entry size and a reader has to walk them by
// the count inside each one. A group with 3 ids takes 9 + 2 * 3 = 15 bytes.
uint32_t buildOGSceneGroupCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGSceneGroupCnt, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        uint16_t n = 0;
        std::vector<uint16_t> ids;
        group->presets().getSceneGroupIds(n, ids);
        // The count is taken from the list itself and not from n, so the number written matches
        // the ids that follow. The cap keeps it within its 16-bit field.
        const size_t k = std::min<size_t>(ids.size(), 0xFFFF);
        // Tested for the whole unit before its first byte is written, so a group's id list is
        // either complete or left out together with all later groups.
        if (!w.fits(offset, 9 + 2 * k)) break;
        w.put8(offset, group->identity().getGroupIdx());
        w.put16(offset + 7, static_cast<uint16_t>(k));
        for (size_t i = 0; i < k; ++i) w.put16(offset + 9 + 2 * i, ids[i]);
        offset += static_cast<uint32_t>(9 + 2 * k);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// Same idea as the scene group ids, but with a 3-byte unit head and a minimum of free room that a
// short list must meet too.
uint32_t buildOGPresetSceneCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGPresetSceneCnt, 0);
    const std::vector<COutputGroup*> groups = requestedGroups(request);
    logging::info("detect46 outputGroups_size {}", groups.size());
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : groups) {
        const size_t n = std::min<size_t>(group->presets().getPresetSceneCount(), 0xFFFF);
        // The room the unit really needs, never less than hosts expect.
        const size_t unit = 3 + 2 * n;
        // A group with 10 presets uses 3 + 20 = 23 bytes, yet needs 259 bytes free. One with 200
        // presets needs its real 403 bytes.
        if (!w.fits(offset, std::max<size_t>(unit, kPresetCountRoom))) break;
        w.put8(offset, group->identity().getGroupIdx());
        w.put16(offset + 1, static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i) w.put16(offset + 3 + 2 * i, group->presets().getPresetSceneIdByIdx(i));
        // Only the real unit size is added, so the units stay packed and the spare room demanded
        // above is not part of the block.
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// A request key after decoding. The group pointer is not null, because presetKeys keeps only keys
// whose group was found.
struct SPresetKey {
    COutputGroup* group;
    uint8_t groupIdx;
    uint16_t presetId;
};

// Splits each 32-bit key: the low byte is the group index, the upper 16 bits are the preset id,
// and bits 8 to 15 are ignored. Key 0x00050002 means preset 5 of group 2. Keys of unknown groups
// are dropped without a trace in the answer, while order and duplicates are kept.
std::vector<SPresetKey> presetKeys(const COutputGroupListView& groups, const std::vector<uint32_t>& keys) {
    std::vector<SPresetKey> out;
    for (uint32_t key : keys) {
        const uint8_t groupIdx = static_cast<uint8_t>(key);
        if (COutputGroup* group = groups.find(groupIdx)) out.push_back({group, groupIdx, static_cast<uint16_t>(key >> 16)});
    }
    return out;
}

uint8_t presetFlags(const COutputGroupPresets& group, uint16_t id) {
    uint8_t flags = 1;
    // Set to 1 again on failure, so the result does not depend on what a failed lookup may have
    // left in the variable.
    if (!group.getPresetSceneFlags(id, flags)) flags = 1;
    return flags;
}

// One 138-byte entry per key, with the name from byte 6 and the colour in the last four bytes.
// Byte 12 of the header holds a group index here, so the count sits at 13 as 16 bits, unlike in
// the blocks built per group.
uint32_t buildPresetSceneNameBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_PresetSceneName, kPresetNameEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    int32_t color = 0;  // an absent preset keeps the previous key's colour
    for (const SPresetKey& key : presetKeys(request.model().groupList(), request.getPresetSceneNameKeys())) {
        if (!w.fits(offset, kPresetNameEntry)) break;
        w.put16(offset, key.presetId);
        w.put8(offset + 2, key.group->presets().getPresetLoadColorAndBrightParam(key.presetId));
        const PresetSceneName name = key.group->presets().getPresetSceneName(key.presetId);
        // At most 64 bytes of the name are copied, so it ends before byte 70 and cannot reach the
        // colour at 134, whatever the size of PresetSceneName.
        w.putBytes(offset + 6, &name, std::min<size_t>(sizeof(name), 64));
        key.group->presets().getPresetSceneAttributeColor(key.presetId, color);
        w.put32(offset + 134, static_cast<uint32_t>(color));
        // Rewritten for each key. With keys from several groups the header names the group of the
        // last entry written, and the entries themselves carry no group index.
        w.put8(12, key.groupIdx);
        offset += kPresetNameEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put16(13, count);
    return offset;
}

// Writes only layer entries, with the data about the preset itself placed in the header. That
// header has room for one preset, so if the request holds several keys, their layers follow one
// another and the header describes the last preset that fitted.
uint32_t buildPresetSceneBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_PresetScene, kPresetLayerEntry);
    uint32_t offset = kDataBlockHeaderLen;
    for (const SPresetKey& key : presetKeys(request.model().groupList(), request.getPresetSceneKeys())) {
        const SPresetSceneOGInfo state = key.group->presets().getPresetSceneOGInfo(key.presetId);
        // The layer position is a single byte in the entry, so anything beyond 255 layers is left
        // out and the count written below agrees with that.
        const size_t n = std::min<size_t>(state.layers.size(), 255);
        // Checks all layers of the preset at once, so the header fields below are never set for a
        // preset whose layers were cut.
        if (!w.fits(offset, kPresetLayerEntry * n)) break;
        for (size_t i = 0; i < n; ++i) {
            putPresetLayer(w, offset, key.groupIdx, static_cast<uint8_t>(i), state.layers[i]);
            offset += kPresetLayerEntry;
        }
        // These fields are set even for a preset without layers, which then shows up as a count of
        // 0 at byte 28.
        w.put8(15, key.groupIdx);
        w.put8(23, presetFlags(key.group->presets(), key.presetId));
        w.put16(24, key.presetId);
        w.put32(28, static_cast<uint32_t>(n));
    }
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

// The two split line codes carry the same data, taken from getSplitLine, and differ only in the
// code in the header. A change here alters both answers.
uint32_t writeSplitLines(CBlockWriter& w, const CBlockRequest& request, uint16_t code) {
    return writeSceneGroupEntries(w, request, code, kSplitLineEntry, [&w](uint32_t at, const COutputGroup& group) {
        w.putRecord(at + 1, group.ports().getSplitLine());
    });
}

uint32_t buildOGSplitLineBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeSplitLines(w, request, DB_OGSplitLine);
}
uint32_t buildOGOutputPortSplitLineBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeSplitLines(w, request, DB_OGOutputPortSplitLine);
}

// Always 34 bytes: hosts read the indices of the first two groups only.
uint32_t buildOGCntBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kGroupCountLen)) return 0;
    w.header(DB_OGCnt, 1);
    // Takes the groups of the whole model, not those the request names.
    const std::vector<COutputGroup*>& groups = request.model().groupList().all();
    uint32_t at = kDataBlockHeaderLen;
    for (const COutputGroup* group : groups) {
        if (at == kGroupCountLen) break;
        // A null group leaves its byte unwritten but still uses up its place, so the second index
        // stays in the second position.
        if (group != nullptr) w.put8(at, group->identity().getGroupIdx());
        ++at;
    }
    w.put16(6, kGroupCountLen);
    // Counts the whole list, null pointers included, so it can exceed the indices shown: with five
    // groups the count is 5 and two indices follow.
    w.put8(12, static_cast<uint8_t>(groups.size()));
    return kGroupCountLen;
}

// Spreads the status record over an 18-byte entry. The offsets on both sides are fixed, so the
// layout of SOGScreenStatus must not change without this mapping.
uint32_t buildOGScreenStatusBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeSceneGroupEntries(w, request, DB_OGScreenStatus, kScreenStatusEntry, [&w](uint32_t at, const COutputGroup& group) {
        const SOGScreenStatus status = group.colour().getScreenStatus();
        const uint8_t* r = recordBytes(status);
        w.put8(at + 1, r[0]);
        w.put8(at + 2, r[1]);
        w.put8(at + 3, r[2]);
        w.put8(at + 7, r[4]);
        w.putBytes(at + 8, r + 5, 6);
        // Record byte 3 is sent out of order, directly behind the six-byte run that fills bytes 8
        // to 13.
        w.put8(at + 14, r[3]);
    });
}

uint32_t buildOGLoadPresetSceneCyclicallyBlock(CBlockWriter& w, const CBlockRequest& request) {
    // Relies on writeSceneGroupEntries putting the group index before it calls back. With those
    // two steps swapped, the index would replace the 0 written here.
    return writeSceneGroupEntries(w, request, DB_OGLoadPresetSceneCyclically, kCyclicEntry,
                             [&w](uint32_t at, const COutputGroup& group) {
                                 const SOGPresetCyclically cyclic = group.presets().getPresetSceneCyclically();
                                 const uint8_t* r = recordBytes(cyclic);
                                 w.put8(at, 0);  // hosts get no group index here
                                 w.put8(at + 1, r[0]);
                                 w.put8(at + 2, r[1]);
                                 w.putBytes(at + 3, r + 2, 4);
                                 w.putBytes(at + 7, r + 6, 2);
                                 w.putBytes(at + 14, r + 8, 2);
                                 // The 256-byte tail closes the entry exactly: 16 + 256 = 272.
                                 w.putBytes(at + 16, r + 10, 256);
                             });
}

// Unlike buildPresetSceneBlock this gives each preset its own 8-byte head, so one block can
// describe several presets. A preset with two layers takes 8 + 2 * 60 = 128 bytes. The head has no
// group index; that is found in the first byte of each layer entry.
uint32_t buildOGMultiPresetSceneBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGMultiPresetScene, kPresetLayerEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t presets = 0;
    for (const SPresetKey& key : presetKeys(request.model().groupList(), request.getPresetSceneKeys())) {
        if (!w.fits(offset, kMultiPresetHead)) break;
        const SPresetSceneOGInfo state = key.group->presets().getPresetSceneOGInfo(key.presetId);
        const size_t n = std::min<size_t>(state.layers.size(), 255);
        w.put16(offset, key.presetId);
        w.put8(offset + 6, presetFlags(key.group->presets(), key.presetId));
        // Keeps the start of the head, because offset moves on to the layers before the layer
        // count can be filled in.
        const uint32_t head = offset;
        offset += kMultiPresetHead;
        // Counted before the layers are tested for room, so a preset that ends up as a bare head
        // is still included in the total at byte 10.
        ++presets;
        // A preset whose layers do not fit stays as its head with no layers.
        if (!w.fits(offset, kPresetLayerEntry * n)) break;
        // Written only once the layers are known to fit, so the count never announces layers that
        // are absent from the block.
        w.put32(head + 2, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            putPresetLayer(w, offset, key.groupIdx, static_cast<uint8_t>(i), state.layers[i]);
            offset += kPresetLayerEntry;
        }
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put16(10, presets);
    return offset;
}

// Describes the scene groups of a single output group. Its index is set once in the header and
// repeated in each unit.
uint32_t buildOGSceneGroupInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGSceneGroupInfo, kSceneStep);
    uint8_t groupIdx = 0;
    std::vector<SOGSceneGroup> sceneGroups;
    request.getSceneGroupInfos(groupIdx, sceneGroups);
    w.put8(15, groupIdx);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const SOGSceneGroup& sceneGroup : sceneGroups) {
        const size_t m = std::min<size_t>(sceneGroup.presets.size(), 0xFFFF);
        // The head is followed by one 8-byte step per preset, so a scene group with 3 presets
        // takes 50 + 24 = 74 bytes.
        const size_t unit = kSceneGroupHead + kSceneStep * m;
        if (!w.fits(offset, unit)) break;
        w.put8(offset, groupIdx);
        w.put16(offset + 1, sceneGroup.id);
        w.putBytes(offset + 12, sceneGroup.name, sizeof(sceneGroup.name));
        w.put16(offset + 48, static_cast<uint16_t>(m));
        for (size_t i = 0; i < m; ++i) {
            // Preset id and interval use the first four bytes of a step; the other four are not
            // written.
            w.put16(offset + kSceneGroupHead + kSceneStep * i, sceneGroup.presets[i].presetId);
            w.put16(offset + kSceneGroupHead + kSceneStep * i + 2, sceneGroup.presets[i].interval);
        }
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// Each group gives a 17-byte head and then its right-eye entries, so two of those make 17 + 20 =
// 37 bytes. The length of a unit follows from the count at its byte 16, and the header therefore
// gets 0 as entry size.
uint32_t buildOG3DInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OG3DInfo, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        std::vector<SOG3DRightEyeInput> rightEye;
        const SOG3DInfo info = group->colour().get3DInfo(&rightEye);
        // The count field is one byte, so the list is cut at 255 before the room is worked out,
        // which keeps count, size and entries in step.
        const size_t n = std::min<size_t>(rightEye.size(), 255);
        const size_t unit = k3DHead + kRightEyeEntry * n;
        if (!w.fits(offset, unit)) break;
        const uint8_t* r = recordBytes(info);
        w.put8(offset, group->identity().getGroupIdx());
        w.put8(offset + 1, r[0]);
        w.put8(offset + 2, r[1]);
        w.putBytes(offset + 3, r + 2, 4);
        w.put8(offset + 7, r[6]);
        w.putBytes(offset + 8, r + 7, 2);
        w.putBytes(offset + 10, r + 9, 2);
        w.put8(offset + 16, static_cast<uint8_t>(n));
        for (size_t i = 0; i < n; ++i) w.putRecord(offset + k3DHead + kRightEyeEntry * i, rightEye[i]);
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildOGInputSignalBackupWayBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGInputSignalBackupWay, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        std::set<SOGInputSignal> signals;
        const uint16_t way = group->ports().getInputSignalBackup(&signals);
        const size_t n = way == kBackupWayWithSignals ? std::min<size_t>(signals.size(), 255) : 0;
        if (!w.fits(offset, kBackupWayEntry + 6 * n)) break;
        w.put8(offset, group->identity().getGroupIdx());
        w.put16(offset + 1, way);
        w.put8(offset + 4, static_cast<uint8_t>(n));
        offset += kBackupWayEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

// A frequency times a scale, truncated; 0 when it would not be a value.
uint32_t scaled(float frequency, float scale, float limit) {
    const float v = frequency * scale;
    // NaN, infinities and negative values give 0, and so does a value at or over the limit,
    // because converting a float that does not fit the integer type is undefined in C++. A
    // frequency of 700 at scale 100 is 70000, so with the limit 65536 the result is 0 and not a
    // wrapped number.
    return std::isfinite(v) && v >= 0.0f && v < limit ? static_cast<uint32_t>(v) : 0;
}

// Tells whether the vsync source has no signal, with byte 12 of the record choosing where to look:
// 0 means an input port, 1 the device's own vsync state. For other kinds the source is never
// reported as lost.
bool vsyncSourceLost(const CDeviceSimulator& tree, const CBasicData& device, const SOGVsyncInfo& vsync) {
    const uint8_t kind = recordBytes(vsync)[12];
    if (kind == 0) {
        const uint8_t* r = recordBytes(vsync);
        // The slot is stored low byte first, so bytes 2 and 1 give 0x0102 = 258.
        const uint16_t slot = static_cast<uint16_t>(r[13] | (r[14] << 8));
        // Only a port that exists, has a video source and reports no connection counts as lost. A
        // missing port or source gives false, so the frequency stays visible.
        const CInputPortSimulator* port = tree.getInputPortSimulator(slot, r[15], r[18], true);
        return port != nullptr && port->getVideoSource() != nullptr && !port->getVideoSource()->getSignalInfo().connected();
    }
    if (kind == 1) return (device.getCurVsyncInfo() & 0xFF) == 0;
    return false;
}

// Fills one 39-byte entry per group from the raw record. Frequencies are sent as scaled integers,
// through scaled for the current and output values and with rounding for the custom one.
uint32_t buildOGVsyncInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeSceneGroupEntries(w, request, DB_OGVsyncInfo, kVsyncEntry, [&](uint32_t at, const COutputGroup& group) {
        const SOGVsyncInfo vsync = group.ports().getVsyncInfo();
        const uint8_t* r = recordBytes(vsync);
        float current = 0.0f;
        float output = 0.0f;
        // The floats lie at odd offsets in the byte view, so they are copied out; reading them
        // through a cast pointer could break alignment and aliasing rules.
        std::memcpy(&current, r + 19, sizeof(current));
        std::memcpy(&output, r + 27, sizeof(output));
        w.put8(at + 1, r[1]);
        const float custom = vsync.customFreq * 100.0f;
        // Rounded to the nearest hundredth, where scaled would cut off: 23.976 becomes 2398 here,
        // not 2397.
        w.put32(at + 6, std::isfinite(custom) && custom >= 0.0f && custom < 4.0e9f ? static_cast<uint32_t>(std::lround(custom)) : 0);
        w.putBytes(at + 12, r + 6, 2);
        w.putBytes(at + 14, r + 8, 4);
        w.put8(at + 18, r[12]);
        w.putBytes(at + 19, r + 13, 2);
        w.putBytes(at + 21, r + 15, 4);
        // The current frequency is sent twice, in hundredths as 16 bits and in ten-thousandths as
        // 32 bits, so 50 gives 5000 and 500000. Both must be written before the lost-signal test
        // at the end, which clears exactly these six bytes, 25 to 30, and leaves the output
        // frequency at 35 alone.
        w.put16(at + 25, static_cast<uint16_t>(scaled(current, 100.0f, 65536.0f)));
        w.put32(at + 27, scaled(current, 10000.0f, 4.0e9f));
        w.put32(at + 35, scaled(output, 10000.0f, 4.0e9f));
        // No signal at the source: hosts must not show a stale frequency.
        if (vsyncSourceLost(request.model().tree(), request.model().device(), vsync)) w.fill(at + 25, 0, 6);
    });
}

uint32_t buildOGFreqMultInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_OGFreqMultInfo, kFreqMultEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        const SOGFreqMultInfo info = group->ports().getFreqMultInfo();
        const uint8_t* r = recordBytes(info);
        // The record holds ten items: a larger count byte never reads past it.
        const size_t entries = std::min<size_t>(static_cast<size_t>(r[3]) + 1, kMaxFreqMultEntries);
        // Byte 3 of the record holds the number of entries less one. A value of 3 gives 4 entries
        // and 16 + 80 = 96 bytes; 255 is held to 10 entries and 216 bytes.
        const size_t unit = kFreqMultHead + kFreqMultEntry * entries;
        if (!w.fits(offset, unit)) break;
        w.put8(offset, group->identity().getGroupIdx());
        w.put8(offset + 1, r[0]);
        w.put8(offset + 2, r[1]);
        w.put8(offset + 3, r[4]);
        w.put8(offset + 10, r[5]);
        // Entry i gathers its parts from three separate arrays of the record, with strides of 1, 6
        // and 8 bytes.
        for (size_t i = 0; i < entries; ++i) {
            const uint32_t at = static_cast<uint32_t>(offset + kFreqMultHead + kFreqMultEntry * i);
            w.put8(at, static_cast<uint8_t>(i));
            w.put8(at + 1, r[6 + i]);
            w.putBytes(at + 4, r + 16 + 6 * i, 6);
            w.putBytes(at + 12, r + 76 + 8 * i, 8);
        }
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildOG3DMiscBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeSceneGroupEntries(w, request, DB_OG3DMisc, kModesEntry, [&w](uint32_t at, const COutputGroup& group) {
        // Packs two switches into one byte, layout in bit 0 and low delay in bit 2. Both on gives
        // 5, low delay alone gives 4.
        w.put8(at + 4, static_cast<uint8_t>((group.ports().getEnableLayout() & 1) | ((group.colour().getLowDelayEnable() & 1) << 2)));
        // One value carries two fields: the low byte goes to 13 and the next 16 bits to 14. For
        // 0x012C03 that is 3 and 300. The top byte is dropped.
        const uint32_t fade = group.colour().getFadeInOut();
        w.put8(at + 13, static_cast<uint8_t>(fade));
        w.put16(at + 14, static_cast<uint16_t>(fade >> 8));
        w.put8(at + 18, group.colour().getBitWidth());
        const SOGZeroDelayStatus zero = group.ports().getZeroDelayStatus();
        w.put8(at + 28, recordBytes(zero)[2]);
        w.put8(at + 29, recordBytes(zero)[1]);
        w.put16(at + 60, group.colour().getBlackFadeTime());
        w.put8(at + 64, group.colour().getAddedDelayCnt());
    });
}

// Shows one scene group per output group: the first with nonzero flags or, failing that, the last
// in the list.
uint32_t buildOGPollingInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(AHT_OGPollingInfo, 0);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (COutputGroup* group : requestedGroups(request)) {
        if (!w.fits(offset, kPollingEntry)) break;
        w.put8(offset, group->identity().getGroupIdx());
        const std::vector<SOGSceneGroup> sceneGroups = group->presets().getSceneGroups();
        // Without scene groups only the group index is set, but the entry still takes its 16 bytes
        // and is counted. The test also protects the call to back() below.
        if (!sceneGroups.empty()) {
            auto polling = std::find_if(sceneGroups.begin(), sceneGroups.end(),
                                        [](const SOGSceneGroup& g) { return g.flags != 0; });
            const SOGSceneGroup& shown = polling != sceneGroups.end() ? *polling : sceneGroups.back();
            w.put8(offset + 1, polling != sceneGroups.end() ? shown.flags : 0);
            w.put16(offset + 2, shown.id);
            w.put16(offset + 4, shown.pollingPosition);
            w.put16(offset + 6, shown.pollingPreset);
        }
        offset += kPollingEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    // Byte 8 gets the total size of the entries, so 3 groups give 48. The count is one byte, so
    // the product is at most 255 * 16 = 4080 and the remainder never changes it.
    w.put32(8, (kPollingEntry * count) % 4096);
    w.put8(12, count);
    return offset;
}

}  // namespace

// The only way to the builders above, which have internal linkage, so a new one must also be
// entered here under its code. The table is static, so the span returned stays valid for the whole
// run of the program.
std::span<const SBlockBuilderEntry> outputGroupSceneBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_OGCustomLayerSplitLine, buildOGCustomLayerSplitLineBlock},
        {DB_OGSceneGroupCnt, buildOGSceneGroupCntBlock},
        {DB_OGPresetSceneCnt, buildOGPresetSceneCntBlock},
        {DB_PresetSceneName, buildPresetSceneNameBlock},
        {DB_PresetScene, buildPresetSceneBlock},
        {DB_OGSplitLine, buildOGSplitLineBlock},
        {DB_OGCnt, buildOGCntBlock},
        {DB_OGScreenStatus, buildOGScreenStatusBlock},
        {DB_OGLoadPresetSceneCyclically, buildOGLoadPresetSceneCyclicallyBlock},
        {DB_OGOutputPortSplitLine, buildOGOutputPortSplitLineBlock},
        {DB_OGMultiPresetScene, buildOGMultiPresetSceneBlock},
        {DB_OGSceneGroupInfo, buildOGSceneGroupInfoBlock},
        {DB_OG3DInfo, buildOG3DInfoBlock},
        {DB_OGInputSignalBackupWay, buildOGInputSignalBackupWayBlock},
        {DB_OGVsyncInfo, buildOGVsyncInfoBlock},
        {DB_OGFreqMultInfo, buildOGFreqMultInfoBlock},
        {DB_OG3DMisc, buildOG3DMiscBlock},
        {DB_OGCurProjectInfo, buildNothing},
        {DB_OGProjectInfoList, buildNothing},
        {AHT_OGPollingInfo, buildOGPollingInfoBlock},
    };
    return kTable;
}
