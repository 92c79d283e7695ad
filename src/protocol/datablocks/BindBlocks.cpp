// Input binds, input groups, their id lists, the ONVIF scan result and the
// input hot-backup pairs.

#include <algorithm>
#include <set>

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "model/board/IpcLists.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

// Sizes on the wire. A bind takes its head plus one entry per port, so a bind with 3 ports needs
// 60 + 3 * 24 = 132 bytes.
constexpr uint32_t kBindHead = 60;
constexpr uint32_t kBindPort = 24;
constexpr uint32_t kGroupHead = 40;
constexpr uint32_t kGroupPort = 6;
constexpr uint32_t kIdListHeader = 16;
constexpr uint32_t kHotBackupEntry = 16;

// Writes the selected binds one after another, each a head followed by its ports. Units vary in
// length, so a reader finds the next bind only through the port count in the current head.
uint32_t buildInputBindingBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputBinding, kBindPort);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (const SInputBindInfo& bind : request.getInputBindInfos()) {
        // n is one byte on the wire.
        const size_t n = std::min<size_t>(bind.port_info_vector.size(), 255);
        const size_t unit = kBindHead + kBindPort * n;
        // The whole unit is tested before its first byte is written, so a bind is either complete
        // or absent. The loop ends at the first one that does not fit, and a smaller bind after it
        // is not tried.
        if (!w.fits(offset, unit)) break;
        w.put8(offset, bind.bind_id);
        // Copies the whole fixed array, not just the text, so the fields behind it stay at the
        // same offsets for every name.
        w.putBytes(offset + 1, bind.bind_name, sizeof(bind.bind_name));
        w.put8(offset + 33, static_cast<uint8_t>(n));
        w.put32(offset + 40, bind.bind_w);
        w.put32(offset + 44, bind.bind_h);
        w.put32(offset + 48, bind.bind_iw);
        w.put32(offset + 52, bind.bind_ih);
        w.put16(offset + 56, bind.bind_row);
        w.put16(offset + 58, bind.bind_col);
        for (size_t k = 0; k < n; ++k) {
            const SInputBindPort& p = bind.port_info_vector[k];
            // Port entries stand directly behind the head: port 2 starts at offset + 60 + 48 =
            // offset + 108.
            const size_t at = offset + kBindHead + kBindPort * k;
            w.put16(at, p.bind_input_slot);
            w.put8(at + 2, p.bind_input_board_type);
            w.put8(at + 3, p.bind_input_type);
            w.put8(at + 4, p.bind_input_index);
            w.put8(at + 5, p.bind_clip_id);
            w.put32(at + 8, p.bind_pos_width);
            w.put32(at + 12, p.bind_pos_height);
            w.put32(at + 16, p.bind_signal_width);
            w.put32(at + 20, p.bind_signal_height);
        }
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    // Length and count are known only after the loop, because it may stop early. They describe the
    // binds written, not those selected.
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, static_cast<uint8_t>(count));
    return offset;
}

// Same scheme as the bind block with smaller units: a group with 4 ports takes 40 + 4 * 6 = 64
// bytes.
uint32_t buildInputGroupBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputGroup, kGroupPort);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (const SInputGroupInfo& group : request.getInputGroupInfos()) {
        // The port count goes out in one byte, so ports past the 255th are left out and the unit
        // size is worked out from the reduced number.
        const size_t n = std::min<size_t>(group.port_info_vector.size(), 255);
        const size_t unit = kGroupHead + kGroupPort * n;
        if (!w.fits(offset, unit)) break;
        w.put8(offset, group.group_id);
        w.put8(offset + 1, static_cast<uint8_t>(n));
        w.putBytes(offset + 8, group.group_name, sizeof(group.group_name));
        for (size_t k = 0; k < n; ++k) {
            const SInputGroupPort& p = group.port_info_vector[k];
            const size_t at = offset + kGroupHead + kGroupPort * k;
            w.put16(at, p.group_input_slot);
            // Byte 3 of the entry is skipped; the number follows at 4.
            w.put8(at + 2, p.group_input_board_type);
            w.put8(at + 4, p.group_input_number);
            w.put8(at + 5, p.group_input_index);
        }
        offset += static_cast<uint32_t>(unit);
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, static_cast<uint8_t>(count));
    return offset;
}

// The "Num" blocks: a 16-byte head and one byte per id.
uint32_t writeIdList(CBlockWriter& w, uint16_t code, const std::vector<uint8_t>& ids) {
    if (!w.fits(0, kIdListHeader)) return 0;
    // The check above guarantees the capacity covers the head, so this subtraction cannot wrap.
    const size_t room = w.capacity() - kIdListHeader;
    // Bounded by the ids there are, the room left and the one-byte count. With 300 ids and room
    // for 1000, 255 are written and the length is 16 + 255 = 271.
    const size_t n = std::min({ids.size(), room, size_t{255}});
    w.put32(0, kDataBlockMagic);
    w.put16(4, code);
    w.put16(6, static_cast<uint16_t>(kIdListHeader + n));
    w.put8(12, static_cast<uint8_t>(n));
    w.putBytes(kIdListHeader, ids.data(), n);
    return static_cast<uint32_t>(kIdListHeader + n);
}

uint32_t buildInputBindingNumBlock(CBlockWriter& w, const CBlockRequest& request) {
    uint8_t count = 0;
    std::vector<uint8_t> ids;
    // The block's count comes from the size of the list, not from the count returned here.
    request.model().device().getInputBindIds(count, ids);
    return writeIdList(w, DB_InputBindingNum, ids);
}

uint32_t buildInputGroupNumBlock(CBlockWriter& w, const CBlockRequest& request) {
    uint8_t count = 0;
    std::vector<uint8_t> ids;
    request.model().device().getInputGroupIds(count, ids);
    // As with the bind ids, writeIdList() counts the list itself and cuts it to the room
    // available.
    return writeIdList(w, DB_InputGroupNum, ids);
}

uint32_t buildONVIFScanInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_ONVIFScanInfo, 4);
    // The set puts the ids on the wire in ascending order, each once.
    std::set<uint16_t> ids;
    request.model().ipcRuntime().getOnvifScanIds(ids);
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (uint16_t id : ids) {
        if (!w.fits(offset, 4)) break;
        // A 16-bit id widened to fill the 4-byte entry announced in the header.
        w.put32(offset, id);
        offset += 4;
        ++count;
    }
    // Here the count covers the ids written, so it shrinks when room runs out.
    return w.finish(offset, count);
}

uint32_t buildInputHotBackupBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_InputHotBackup, kHotBackupEntry);
    const auto [enable, pairs] = request.model().device().getInputHotBackupInfo();
    // Set before the loop, so the switch is reported even when there are no pairs.
    w.put8(14, enable);
    uint32_t offset = kDataBlockHeaderLen;
    for (const SInputHotBackupInfo& pair : pairs) {
        if (!w.fits(offset, kHotBackupEntry)) break;
        w.put8(offset, pair.ihbInfo_backupId);
        w.put8(offset + 1, pair.ihbInfo_enable);
        // Master and backup start six bytes apart and the entry ends six bytes after the backup
        // starts, so neither record may grow beyond that.
        putRecord(w, offset + 4, pair.master);
        putRecord(w, offset + 10, pair.backup);
        offset += kHotBackupEntry;
    }
    // Hosts read the number of pairs in the model here, written or not.
    return w.finish(offset, static_cast<uint16_t>(std::min<size_t>(pairs.size(), 0xFFFF)));
}

}  // namespace

// The order of rows is free because builderTable() sorts the merged list. The array is static, so
// the returned span stays valid after the call.
std::span<const SBlockBuilderEntry> bindBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_InputBinding, buildInputBindingBlock},
        {DB_InputGroup, buildInputGroupBlock},
        {DB_InputBindingNum, buildInputBindingNumBlock},
        {DB_InputGroupNum, buildInputGroupNumBlock},
        {DB_ONVIFScanInfo, buildONVIFScanInfoBlock},
        {DB_InputHotBackup, buildInputHotBackupBlock},
    };
    return kTable;
}
