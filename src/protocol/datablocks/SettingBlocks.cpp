// Device setting and progress blocks: net-port groups, output EDID, audio,
// file import and export, custom product type, start-up progress, hardware
// monitoring, other device work and the quick-file state.

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/ProtocolModelView.h"
#include "model/state/SecurityInfo.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

// The fixed lengths are whole-block totals in bytes, header included, so a field added or moved in
// a builder must change its length too. The export block, for instance, ends with a 2-byte field
// at 23, which gives 25. The two Entry values are the bytes per entry in blocks that repeat.
constexpr uint32_t kNetportGroupEntry = 72;
constexpr uint16_t kOutputEdidLen = 302;
constexpr uint16_t kAudioLen = 66;
constexpr uint16_t kImportLen = 33;
constexpr uint16_t kExportLen = 25;
constexpr uint16_t kCustomProductTypeLen = 50;
constexpr uint16_t kStartupProgressLen = 20;
constexpr uint16_t kSaveFileInfoLen = 39;
constexpr uint32_t kProcessEntry = 20;
// Monitoring block: fixed part before the fan-device pairs, and the smallest
// block (no pairs, fans or interfaces).
constexpr uint32_t kMonitoringPairsAt = 73;
// 99 is the 73 fixed bytes, 16 bytes before the fan count, the count itself, 8 bytes before the
// interface count, and that count.
constexpr uint32_t kMonitoringMinLen = 99;


// The buffer check and the length written into the block both come from this sum, so it must
// follow the offsets used by the builder. With 2 pairs, 1 fan and 1 interface it gives 99 + 8 + 8
// + 8 = 123.
uint32_t monitoringLength(size_t pairs, size_t fans, size_t interfaces) {
    return static_cast<uint32_t>(kMonitoringMinLen + 4 * pairs + 8 * fans + 8 * interfaces);
}

// Writes one 72-byte entry per group after the header. The entry count is only known after the
// loop, so finish gets it together with the end offset.
uint32_t buildNetportGroupBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    SNetportGroupInfo groups;
    request.model().device().getNetportGroups(groups);
    w.header(DB_NetportGroup, kNetportGroupEntry);
    w.put8(14, groups.netportGroupInfo_enable);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (const SNetportGroup& g : groups.groups) {
        // Groups that no longer fit are left out whole; the count then covers just the entries
        // written.
        if (!w.fits(offset, kNetportGroupEntry)) break;
        w.put16(offset, g.netportGroupInfo_bright);
        w.putBytes(offset + 8, g.netportGroupInfo_name, sizeof(g.netportGroupInfo_name));
        w.putBytes(offset + 40, g.netportGroupInfo_content, sizeof(g.netportGroupInfo_content));
        offset += kNetportGroupEntry;
        ++count;
    }
    return w.finish(offset, count);
}

// Copies raw bytes of SEdidInfo, so the block depends on the memory layout of that struct. Struct
// bytes 0 to 7 go to 36, bytes 8 and 9 are skipped, and the 256 bytes from 10 go to 46, ending at
// 302.
uint32_t buildOutputEDIDBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_OutputEDID, kOutputEdidLen)) return 0;
    const SEdidInfo edid = request.model().device().getEdidInfo();
    const auto* b = reinterpret_cast<const uint8_t*>(&edid);
    w.putBytes(36, b, 8);
    w.putBytes(46, b + 10, 256);
    return kOutputEdidLen;
}

// The current source record has the 6 bytes from 33 up to the speaker field at 39, and the applied
// one has the 6 bytes from 60 up to the block end at 66.
uint32_t buildAudioBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_Audio, kAudioLen)) return 0;
    const SAudioInfo audio = request.model().device().getAudioInfo();
    // 58 is the block length of 66 less the first 8 bytes.
    w.put32(8, 58);
    w.put8(32, audio.audioInfoType);
    putRecord(w, 33, audio.source);
    w.put8(39, audio.audioInfoSpeaker);
    w.put8(41, audio.audioInfoHeadphone);
    w.put8(59, audio.appliedType);
    putRecord(w, 60, audio.appliedSource);
    return kAudioLen;
}

// Import and export share the layout up to byte 25; import adds two more fields. The progress is
// read once as a packed 64-bit value, so all fields come from the same reading.
uint32_t writeFileProgress(CBlockWriter& w, const CBlockRequest& request, uint16_t code, bool import) {
    const uint16_t length = import ? kImportLen : kExportLen;
    if (!w.fixedHead(code, length)) return 0;
    const uint64_t packed = request.model().device().getFileOpProgress();
    // The block length less its first 8 bytes: 33 - 8 for import, 25 - 8 for export.
    w.put32(8, import ? 25 : 17);
    w.put8(20, static_cast<uint8_t>(packed));
    // The cast keeps 8 bits of the packed value, which are then stored in a 16-bit field. A packed
    // value of 0x00000A0200640103 gives 3 at byte 20, 1 at 21 and 100 at 23, and for import 2 at
    // 29 and 10 at 31.
    w.put16(21, static_cast<uint8_t>(packed >> 8));
    w.put16(23, static_cast<uint16_t>(packed >> 16));
    if (import) {
        w.put16(29, static_cast<uint8_t>(packed >> 32));
        w.put16(31, static_cast<uint16_t>(packed >> 40));
    }
    return length;
}

uint32_t buildImportFileBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeFileProgress(w, request, DB_ImportFile, true);
}

uint32_t buildExportFileBlock(CBlockWriter& w, const CBlockRequest& request) {
    return writeFileProgress(w, request, DB_ExportFile, false);
}

uint32_t buildCustomProductTypeBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_CustomProductType, kCustomProductTypeLen)) return 0;
    const SCustomProductType custom = request.model().security().getCustomProductType();
    w.put32(8, 18);
    w.put8(32, custom.enable);
    w.putBytes(33, custom.name, sizeof(custom.name));
    return kCustomProductTypeLen;
}

// The state word is 255 while the start-up work is busy and 256 otherwise; the progress is written
// in both cases.
uint32_t buildDeviceStartupProgressBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fixedHead(DB_DeviceStartupProgress, kStartupProgressLen)) return 0;
    const IProtocolModelView& h = request.model();
    w.put16(16, h.deviceWorkBusy(EDeviceWorkStatus_Startup) ? 255 : 256);
    w.put16(18, h.startupProgress());
    return kStartupProgressLen;
}

// Lays out three variable lists one after another, so the place of each list depends on the
// lengths of those before it. The counts are settled first, and then every offset is derived from
// them.
uint32_t buildDeviceMonitoringInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    // This check comes before the model is marked, so a block that cannot be written does not
    // count as reported. It also guarantees that the shrink loop below ends: with all three lists
    // empty the length is 99, which is known to fit.
    if (!w.fits(0, kMonitoringMinLen)) return 0;
    // The block marks the state it reported: the next change is told against it.
    const CDeviceMonitoringInfo& monitoring = request.model().markMonitoringReported();
    const uint32_t temperature = monitoring.getTemperatureState();
    const SFixedHealthValues fixed = monitoring.getFixedValues();
    const SResourceUsage usage = monitoring.getUsageInfo();
    const auto fans = monitoring.getFanStates();
    const std::map<uint8_t, SStorageUsage> storage = monitoring.getStorageUsage();

    // Each list is counted in one byte; a block that would outgrow the
    // buffer drops the last interfaces, then fans, then pairs.
    size_t pairs = std::min<size_t>(usage.disks.size(), 255);
    size_t fanCount = std::min<size_t>(fans.second.size(), 255);
    size_t interfaces = std::min<size_t>(storage.size(), 255);
    // Drops one entry per round. With 10 pairs, 4 fans and 2 interfaces the block needs 187 bytes;
    // a 175-byte buffer takes it to 179 and then 171, losing both interfaces and no fan.
    while (!w.fits(0, monitoringLength(pairs, fanCount, interfaces))) {
        if (interfaces > 0) --interfaces;
        else if (fanCount > 0) --fanCount;
        else --pairs;
    }
    const uint32_t length = monitoringLength(pairs, fanCount, interfaces);
    w.put32(0, kDataBlockMagic);
    w.put16(4, DB_DeviceMonitoringInfo);
    // Even with 255 entries in each list the length is 5199, so it fits the 16-bit field.
    w.put16(6, static_cast<uint16_t>(length));
    w.put32(8, length - 8);
    // The temperature state is split: the low two bits go to byte 36 and bits 8 to 23 to the word
    // at 37.
    w.put8(36, static_cast<uint8_t>(temperature & 0x03));
    w.put16(37, static_cast<uint16_t>(temperature >> 8));
    w.put8(47, fixed.flags & 0x1F);
    for (int i = 0; i < 4; ++i) w.put16(48 + 2 * i, fixed.values[i]);
    const uint16_t usageWords[4] = {usage.cpuUsage, usage.cpuClock, usage.memUsed, usage.memTotal};
    for (int i = 0; i < 4; ++i) w.put16(64 + 2 * i, usageWords[i]);
    w.put8(72, static_cast<uint8_t>(pairs));
    for (size_t k = 0; k < pairs; ++k) {
        w.put16(kMonitoringPairsAt + 4 * k, usage.disks[k].used);
        w.put16(kMonitoringPairsAt + 4 * k + 2, usage.disks[k].total);
    }
    // f is the end of the pairs and g below is the end of the fans. With 2 pairs and 1 fan, f is
    // 81, the fan count is at 97, the fan entry starts at 98, g is 106 and the interface count is
    // at 114.
    const size_t f = kMonitoringPairsAt + 4 * pairs;
    w.put8(f + 16, static_cast<uint8_t>(fanCount));
    for (size_t k = 0; k < fanCount; ++k) {
        const SFanState& fan = fans.second[k];
        w.put8(f + 17 + 8 * k, fan.running);
        w.put16(f + 18 + 8 * k, fan.speed);
        w.put8(f + 20 + 8 * k, fan.deviceIndex);
        w.put16(f + 22 + 8 * k, fan.maxSpeed);
    }
    const size_t g = f + 17 + 8 * fanCount;
    w.put8(g + 8, static_cast<uint8_t>(interfaces));
    size_t k = 0;
    // The map is ordered by key, so when interfaces were dropped the ones with the lowest keys
    // remain.
    for (auto it = storage.begin(); it != storage.end() && k < interfaces; ++it, ++k) {
        w.put8(g + 9 + 8 * k, it->first);
        w.put8(g + 10 + 8 * k, it->second.valid);
        w.put16(g + 13 + 8 * k, it->second.used);
        w.put16(g + 15 + 8 * k, it->second.total);
    }
    return length;
}

// Writes a 20-byte entry for each requested kind, with the kind at 0, the progress at 4 and, for
// some kinds, details from byte 8.
uint32_t buildDeviceOtherProcessInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_DeviceOtherProcessInfo, kProcessEntry);
    std::vector<uint8_t> kinds;
    request.getProcessKinds(kinds);
    const CBasicData& basic = request.model().device();
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (uint8_t kind : kinds) {
        if (!w.fits(offset, kProcessEntry)) break;
        tagSDeviceWorkProcessInfo progress;
        const bool known = basic.getDeviceWorkProcessInfo(static_cast<EDeviceWorkStatus>(kind), progress);
        w.put8(offset, kind);
        // A kind the model has no progress for still gets its entry, with 0 as progress.
        w.put32(offset + 4, known ? progress.toU32() : 0);
        offset += kProcessEntry;
        ++count;
        if (kind == 12) {
            // offset already points past the entry here, so the entry size is taken off again to
            // reach its detail bytes.
            putRecord(w, offset - kProcessEntry + 8, SVideoId::fromU64(basic.getEdidTargetVideo()));
        } else if (kind == 5 || kind == 16 || kind == 17 || kind == 18) {
            // These kinds report on the first output group of the request only. Kind 16 reads the
            // background image progress, the other three the OSD progress, which also yields an
            // extra byte.
            const std::vector<COutputGroup*> groups = request.getOutputGroups();
            const COutputGroup* group = groups.empty() ? nullptr : groups.front();
            int32_t value = 0;
            uint8_t extra = 0;
            const uint8_t idx = group != nullptr ? group->identity().getGroupIdx() : 0;
            const bool found = group != nullptr && (kind == 16 ? basic.getBkgImageProgress(idx, value)
                                                                : basic.getOsdProgress(idx, value, extra));
            // Without the group's record the block ends after this entry.
            if (!found) break;
            const size_t at = offset - kProcessEntry;
            w.put8(at + 8, idx);
            w.put8(at + 9, static_cast<uint8_t>(value));
            if (kind != 16) w.put8(at + 10, extra);
        }
    }
    return w.finish(offset, count);
}

uint32_t buildSaveFileInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    logging::info("{} start...", "detect8d");
    if (!w.fixedHead(DB_SaveFileInfo, kSaveFileInfoLen)) return 0;
    SQuickFileSnapshot state;
    // Without a state the block still goes out at full length, and byte 32 is not set to 1.
    if (!request.getRequestedQuickFileState(state)) return kSaveFileInfoLen;
    w.put8(8, state.fileInfo[0]);
    w.putBytes(10, state.fileInfo.data() + 2, 14);
    w.put8(32, 1);
    // Folds the operation into three values: 0 stays 0, 1 to 4 become 1, and 5 or more become 2.
    // The check result on the next line is mapped too: 1 becomes 3, 2 becomes 1 and anything else
    // 0.
    w.put8(33, state.currentOp == 0 ? 0 : (state.currentOp < 5 ? 1 : 2));
    w.put8(34, state.crcResult == 1 ? 3 : (state.crcResult == 2 ? 1 : 0));
    w.put32(35, state.fileSize);
    return kSaveFileInfoLen;
}

}  // namespace

// The table is static because the returned span only points at it. A new builder in this group
// needs a row here to be listed.
std::span<const SBlockBuilderEntry> settingBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_NetportGroup, buildNetportGroupBlock},
        {DB_OutputEDID, buildOutputEDIDBlock},
        {DB_Audio, buildAudioBlock},
        {DB_ImportFile, buildImportFileBlock},
        {DB_ExportFile, buildExportFileBlock},
        {DB_CustomProductType, buildCustomProductTypeBlock},
        {DB_DeviceStartupProgress, buildDeviceStartupProgressBlock},
        {DB_DeviceMonitoringInfo, buildDeviceMonitoringInfoBlock},
        {DB_DeviceOtherProcessInfo, buildDeviceOtherProcessInfoBlock},
        {DB_SaveFileInfo, buildSaveFileInfoBlock},
    };
    return kTable;
}
