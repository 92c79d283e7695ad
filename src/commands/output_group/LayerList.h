#pragma once
// What the layer commands share: the 24-byte layer-list header, the walk
// over its entries, layer addressing by id or list position, the layer
// record's host-set fields, the finish after a walk (mirror to the
// double-canvas partner, backup map, FPGA write, saves, uploads, vsync
// broadcast), and the rows of the commands that are one such list (header,
// action line, group, walk, finish), each with its own entry and finish.
// Main loop thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "commands/output_group/OutputGroupCommand.h"
#include "model/output_group/OutputGroup.h"
#include "util/Wire.h"

class CCommandCall;

constexpr size_t kLayerListHeaderLen = 24;

struct SLayerListHeader {
    uint8_t groupIdx = 0;
    uint8_t isLayerIdx = 0;
    uint32_t subblockLen = 0;
    uint32_t layerCnt = 0;
};

// Missing header bytes read as zero.
SLayerListHeader readLayerListHeader(std::span<const uint8_t> payload);

// Visits entry i (at 24 + i x subblockLen) for i below layerCnt while its
// 4-byte layer value lies in the payload, so a count larger than the frame
// costs nothing and a missing entry never names a layer. Each entry is
// entrySize bytes: at most subblockLen of them from the frame, the rest
// zero. A non-empty list whose entries are closer than 4 bytes is refused
// whole (false, nothing visited).
bool walkLayerEntries(std::span<const uint8_t> payload, const SLayerListHeader& header, size_t entrySize,
                      const std::function<void(uint32_t index, wire::ByteReader& entry)>& visit);

// The layer id a host's value names: the value itself, or the id of the
// layer at that list position (0 past the end).
int32_t layerIdOf(const COutputGroupLayers& group, bool isLayerIdx, uint32_t value);

// The record's bytes after layerCapacity: the host's status byte, one
// reserved byte and the 16-bit transparency.
inline void setLayerHostStatus(SOGLayerInfo& l, uint8_t v) { l.transparency[0] = v; }
inline void setLayerTransparency(SOGLayerInfo& l, uint16_t v) { wire::store16(l.transparency + 2, v); }

constexpr uint8_t kLayerFlagLocked = 0x02;
constexpr uint8_t kLayerFlagKeepRatio = 0x04;
// Bits 0-2 of the record's resource state: exceeded, low-delay state.
constexpr uint8_t kLayerResourceBits = 0x07;
constexpr uint8_t kLayerLowDelayBits = 0x06;

// What a walk changed.
struct SLayerChanges {
    bool video = false;
    bool subtitle = false;
    bool logo = false;
    bool background = false;
    bool other = false;
    bool any = false;
};

// How a command finishes after its walk.
struct SLayerFinish {
    FpgaParamBlockSet ids;
    bool judgeCapacity = false;
    bool rebuildBackupMap = false;
    bool vsync = false;
};

// The ids of the OSD, background and video changes: 37 logo, 70
// background, 39 subtitle, {23, 28} video.
FpgaParamBlockSet sourceChangeIds(const SLayerChanges& changes);

// Capacity check, mirror, backup map, FPGA write of the group (and the
// mirror), DB 54 for the mirror and the group, then the vsync broadcast.
void finishLayerChange(CCommandCall& c, COutputGroup& group, const SLayerFinish& finish);

// DB 85 of every group in list order, then DB 4299 and 113.
void broadcastVsync(CCommandCall& c);

// Whether a layer source is an OSD item (subtitle or logo), and its kind
// for disableEnabledOsds (0 subtitles, 1 logos).
bool isOsdSource(uint8_t sourceType);
uint8_t osdKindOf(uint8_t sourceType);

// Makes an OSD item the group's current subtitle or logo, by source type.
void setCurrentOsd(COutputGroupOsd& group, uint8_t sourceType, uint8_t id);
// Marks the subtitle or the logo changed, by source type.
void markOsdChange(SLayerChanges& changes, uint8_t sourceType);

// Whether a walk changed a video, OSD or background source.
bool anySourceChanged(const SLayerChanges& changes);

// The source fields that the source and multiple-layer entries carry at the
// same offsets: type 16, slot 44, board type 46 and index 47, video type 48
// and index 49, clip 52, IPC 20 and its configuration 24, resource 28.
void readLayerSourceFields(wire::ByteReader& entry, SOGLayerInfo& l);

// The window (x, y, width, height from windowAt) and the restore window
// (from restoreAt) of an entry, 32-bit signed each.
void readLayerWindows(wire::ByteReader& entry, size_t windowAt, size_t restoreAt, SOGLayerInfo& l);

// Disables every enabled OSD item of a kind (0 subtitles, 1 logos) in
// increasing id order; the ids disabled, and whether any changed.
std::vector<uint8_t> disableEnabledOsds(COutputGroupOsd& group, uint8_t kind, bool& changed);

// The walk of one layer-list command: its group, its header and what the
// entries changed so far.
struct SLayerWalk {
    CCommandCall& c;
    COutputGroup& group;
    const SLayerListHeader& header;
    SLayerChanges changes;
};

// The layer of an entry: its 4-byte value read by id or list position.
int32_t entryLayerId(const SLayerWalk& walk, wire::ByteReader& entry);

// The action line of a layer-list command, before the group is looked up.
enum class ELayerListLog : uint8_t {
    None,
    Header,  // "<class>: <title> groupIdx=.., isLayerIdx=.., subblockLen=..,layerCnt=.."
    Count,   // "<class> set groupIdx=..,layerCnt=.."
};

// One command that edits a list of layers: the header is read and logged,
// the group must exist with its canvas unlocked, entry() runs on each
// entry of entryLen bytes (walkLayerEntries), and what finish() makes of
// the changes is finished with finishLayerChange (nothing: no change).
struct SLayerList {
    uint32_t number = 0;
    uint16_t payloadLen = kWholePayload;
    size_t entryLen = 0;
    ELayerListLog log = ELayerListLog::Header;
    const char* title = "SSetOGLayerHeader";
    void (*entry)(SLayerWalk& walk, uint32_t index, wire::ByteReader& entry) = nullptr;
    std::optional<SLayerFinish> (*finish)(const SLayerChanges& changes) = nullptr;
};

// The whole frame for one layer-list row.
void runLayerList(CCommandCall& c, const SLayerList& list);

// The command rows of a constant table of layer lists.
template <const auto& Table>
constexpr auto layerListRows() {
    return tableRows<Table, runLayerList>();
}
