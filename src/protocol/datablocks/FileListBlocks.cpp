// What files the device can work with: the upgrade state and package, the
// upgrade files on a USB disk, the parameter backup archives, the OSD fonts
// and the receiving-card parameter files.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "model/state/RcvFileInfo.h"
#include "model/state/UpgradeFileManager.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"
#include "util/BackUpFolder.h"
#include "util/Charset.h"
#include "util/Configure.h"
#include "platform/Locks.h"

namespace {

// Entries of this block start at 160, not right after the common header, because the head also
// carries the URL text.
constexpr uint32_t kUpgradeStatusHead = 160;
constexpr uint32_t kUpgradeStatusEntry = 12;
constexpr char kUpgradeFtpUrl[] = "ftp://192.168.10.100/program/";
static_assert(sizeof(kUpgradeFtpUrl) - 1 == 29, "the upgrade URL hosts expect is 29 characters");
constexpr uint32_t kFwInfoEntry = 12;
// One entry is the field size, the short-name flag, 80 bytes of name and the mark: 1 + 1 + 80 + 1
// = 83.
constexpr uint32_t kUDiskNameEntry = 83;
constexpr uint32_t kUDiskNameField = 80;
// This block's head is shorter than the 32-byte header most others start their entries after; the
// schedule fields at 16 to 20 lie inside it.
constexpr uint32_t kBackupHead = 24;
constexpr uint32_t kBackupEntry = 48;
constexpr uint32_t kBackupNameField = 32;
constexpr uint32_t kTypefaceEntry = 100;
constexpr uint16_t kTypefaceLen = 1332;
constexpr uint16_t kRcvCountsLen = 100;
constexpr uint32_t kRcvNameEntry = 70;
constexpr uint32_t kRcvNameField = 64;
constexpr uint8_t kMainBoardType = 0xF0;

// Writes the head first, then one entry per chip, and fills in length and count last, since only
// the loop knows how many entries fitted. A buffer too small for the head gives 0, meaning no
// block. The largest block is 160 + 255 * 12 = 3220 bytes, so the 16-bit length holds it.
uint32_t buildUpgradeStatusBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kUpgradeStatusHead)) return 0;
    const CUpgradeFileManager& upgrade = request.model().upgradeFiles();
    w.header(DB_UpgradeStatus, kUpgradeStatusEntry);
    w.put8(13, upgrade.getParseResult());
    w.put8(14, upgrade.isUpgrading() ? 1 : 0);
    w.putText(32, kUpgradeFtpUrl, 32);
    uint32_t offset = kUpgradeStatusHead;
    uint8_t count = 0;
    for (const auto& [key, value] : upgrade.getChipUpgradeStatus()) {
        // Whole entries only, and no more than the one-byte count can tell.
        if (count == 255 || !w.fits(offset, kUpgradeStatusEntry)) break;
        w.put16(offset, static_cast<uint16_t>(key[0]));
        w.put8(offset + 2, static_cast<uint8_t>(key[1]));
        w.put8(offset + 3, static_cast<uint8_t>(key[2]));
        w.put8(offset + 4, static_cast<uint8_t>(key[3]));
        w.put8(offset + 5, static_cast<uint8_t>(key[4]));
        // The value packs two numbers: bits 16 to 23 go out as one byte, and the low 16 bits are
        // multiplied by 100. For example 0x00020032 gives 2 and 50 * 100 = 5000. The 16-bit field
        // holds products up to 655 * 100.
        w.put8(offset + 6, static_cast<uint8_t>(value >> 16));
        w.put16(offset + 7, static_cast<uint16_t>((value & 0xFFFF) * 100));
        offset += kUpgradeStatusEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildUpgradeFwInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    const CUpgradeFileManager& upgrade = request.model().upgradeFiles();
    w.header(DB_UpgradeFwInfo, kFwInfoEntry);
    // 1 means no disk is inserted, 2 a disk without an upgrade file, 0 a disk that has one. The
    // order matters: the file is asked about only once a disk is known to be there.
    w.put8(13, !upgrade.isUDiskInserted() ? 1 : (!upgrade.hasUpgradeFileInUDisk() ? 2 : 0));
    w.put8(14, upgrade.getUDiskCopyResult());
    w.put8(19, 1);
    uint8_t state = upgrade.getParseResult();
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const SUpgradeFwRecord& r : upgrade.getUpgradeFwInfo()) {
        // A nonzero parse result is kept. Otherwise the first record with status 4 or 6 sets the
        // state, and later records no longer change it: statuses 1, 6, 4 give 6. This is why byte
        // 15 is written after the loop.
        if (state == 0 && (r.upgradeStatus == 4 || r.upgradeStatus == 6)) state = static_cast<uint8_t>(r.upgradeStatus);
        if (count == 255 || !w.fits(offset, kFwInfoEntry)) break;
        // Copies the first five bytes of the record as they lie in memory, so the order and size
        // of the leading members of SUpgradeFwRecord are part of what hosts receive. Moving them
        // changes the block.
        w.putBytes(offset, &r, 5);
        w.put16(offset + 5, r.build);
        w.put8(offset + 7, (r.boardType == kMainBoardType && r.chipIdx == 1) ? 1 : 0);
        w.put16(offset + 8, r.entryId);
        w.put16(offset + 10, r.upgradeStatus);
        offset += kFwInfoEntry;
        ++count;
    }
    w.put8(15, state);
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildUDiskFileNameBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    // Starts at 0, so a request that leaves the kind unset gets the firmware list; any other value
    // selects the images.
    uint8_t kind = 0;
    request.getUDiskFileKind(kind);
    const CUpgradeFileManager& upgrade = request.model().upgradeFiles();
    const std::vector<std::string> names = kind == 0 ? upgrade.getFwFileList() : upgrade.getImageFileList();
    w.header(DB_UDiskFileName, 100);
    w.put8(13, kind);
    uint32_t offset = kDataBlockHeaderLen;
    uint8_t count = 0;
    for (const std::string& name : names) {
        if (count == 255 || !w.fits(offset, kUDiskNameEntry)) break;
        w.put8(offset, kUDiskNameField);
        // 1 when the name is shorter than its 80-byte field. A name of exactly 80 bytes gets 0, as
        // does a longer one, which is cut to 80 on the next line; neither then has a terminating
        // zero in the field.
        w.put8(offset + 1, name.size() < kUDiskNameField ? 1 : 0);
        w.putBytes(offset + 2, name.data(), std::min<size_t>(name.size(), kUDiskNameField));
        // Whole-board images name their kind in two characters near the end.
        const bool marked = kind != 0 && name.size() >= 14 && name[name.size() - 14] == 'f' &&
                            name[name.size() - 13] == '0';
        // The mark is "f0" followed by exactly 12 more characters: in "a_f0_1234567.img", 16 long,
        // it sits at indexes 2 and 3. The length test comes first because size() - 14 would wrap
        // for shorter names. Firmware lists (kind 0) are not marked.
        w.put8(offset + 82, marked ? 1 : 0);
        offset += kUDiskNameEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    w.put8(12, count);
    return offset;
}

uint32_t buildDATABACKUPBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kBackupHead)) return 0;
    const CBasicData& basic = request.model().device();
    w.header(DB_DATABACKUP, kBackupEntry);
    w.put8(16, basic.getBackUpPower());
    w.put8(17, basic.getBackUpFrequency());
    // Three bytes of the time go out lowest first, so 0x00030201 is sent as 1, 2, 3; the top byte
    // is dropped.
    const uint32_t time = basic.getBackUpTime();
    w.put8(18, static_cast<uint8_t>(time));
    w.put8(19, static_cast<uint8_t>(time >> 8));
    w.put8(20, static_cast<uint8_t>(time >> 16));
    // The same reading of the folders as the jobs that restore and delete.
    CConfigure configure;
    const std::optional<BackUpFiles> automatic = readBackUpFolder(configure.getAutoBackUpDir());
    const std::optional<BackUpFiles> manual = readBackUpFolder(configure.getManualBackUpDir());
    // A list missing what a folder holds would tell the hosts there is nothing to restore: none is sent.
    if (!automatic || !manual) return 0;
    uint32_t offset = kBackupHead;
    uint16_t count = 0;
    bool full = false;
    // Automatic backups go first as kind 0, then manual ones as kind 1, so manual entries are the
    // first to be left out when room runs short. The flag is needed because break leaves only the
    // inner loop; without it a full block would go on to the second list.
    for (uint8_t kind = 0; kind < 2 && !full; ++kind) {
        for (const auto& [index, backUp] : kind == 0 ? *automatic : *manual) {
            if (!w.fits(offset, kBackupEntry)) {
                full = true;
                break;
            }
            w.put8(offset, kind);
            w.put32(offset + 1, index);
            // Cut after the conversion, because the field counts GB2312 bytes. Twelve Chinese
            // characters take 36 bytes in UTF-8 but 24 in GB2312, so such a name still fits whole
            // in the 32.
            const std::string name = utf8StringToGb2312(backUp.name).substr(0, kBackupNameField);
            // Hosts get the file time in the device's local time zone. The tm fields count years
            // from 1900 and months from 0, hence the corrections below: tm_year 125 and tm_mon 0
            // become 2025 and 1.
            struct tm modified {};
            localtime_r(&backUp.modified, &modified);
            w.putText(offset + 9, name.c_str(), kBackupNameField);
            w.put16(offset + 41, static_cast<uint16_t>(modified.tm_year + 1900));
            w.put8(offset + 43, static_cast<uint8_t>(modified.tm_mon + 1));
            w.put8(offset + 44, static_cast<uint8_t>(modified.tm_mday));
            w.put8(offset + 45, static_cast<uint8_t>(modified.tm_hour));
            w.put8(offset + 46, static_cast<uint8_t>(modified.tm_min));
            w.put8(offset + 47, static_cast<uint8_t>(modified.tm_sec));
            offset += kBackupEntry;
            ++count;
        }
    }
    return w.finish(offset, count);
}

struct STypeface {
    const char* display;
    const char* file;
};

// Table order is the order hosts see. Adding or removing a font changes the block length, so
// kTypefaceLen has to change with it.
constexpr STypeface kTypefaces[] = {
    {"黑体", "SourceHanSansCN-Normal.otf"},
    {"黑体Light", "SourceHanSansCN-Light.otf"},
    {"黑体ExtraLight", "SourceHanSansCN-ExtraLight.otf"},
    {"黑体Medium", "SourceHanSansCN-Medium.otf"},
    {"黑体Heavy", "SourceHanSansCN-Heavy.otf"},
    {"宋体", "SourceHanSerifSC-Bold.otf"},
    {"宋体Light", "SourceHanSerifSC-Light.otf"},
    {"宋体ExtraLight", "SourceHanSerifSC-ExtraLight.otf"},
    {"宋体Medium", "SourceHanSerifSC-Medium.otf"},
    {"宋体Heavy", "SourceHanSerifSC-Heavy.otf"},
    {"宋体SemiBold", "SourceHanSerifSC-SemiBold.otf"},
    {"Source\u00A0Han\u00A0Serif\u00A0SC", "SourceHanSerifSC-Regular.otf"},
    {"Source\u00A0Han\u00A0Sans\u00A0CN", "SourceHanSansCN-Regular.otf"},
};
// 32 + 100 * 13 = 1332, which also ties the common header length to 32 bytes.
static_assert(kTypefaceLen == kDataBlockHeaderLen + kTypefaceEntry * std::size(kTypefaces), "13 fonts");

// The block has a fixed length and depends on nothing in the request, so it is either sent
// complete or not at all.
uint32_t buildTypefaceListBlock(CBlockWriter& w, const CBlockRequest&) {
    if (!w.fixedHead(DB_TypefaceList, kTypefaceLen)) return 0;
    w.put32(8, kTypefaceEntry);
    w.put16(12, static_cast<uint16_t>(std::size(kTypefaces)));
    uint32_t offset = kDataBlockHeaderLen;
    for (const STypeface& face : kTypefaces) {
        // GBK has no no-break space: the conversion keeps what it converted
        // before it, the same on every read.
        char gbk[64] = {};
        // The size passed leaves out the last byte of the zeroed buffer, so the text stays
        // terminated for putText wherever the conversion stops.
        convertCharset("UTF-8", "GBK", face.display, std::strlen(face.display), gbk, sizeof(gbk) - 1);
        w.putText(offset, gbk, 32);
        w.putText(offset + 32, face.file, 64);
        offset += kTypefaceEntry;
    }
    return kTypefaceLen;
}

// Builds the fixed 100-byte form of the receiving-card block, marked by 1 in byte 12. The 68 at
// offset 8 is what remains after the 32-byte header.
uint32_t rcvFileCounts(CBlockWriter& w, IProtocolModelView& model) {
    logging::info("rcvfile DetectRcvFileCntInfoAnswer start");
    if (!w.fixedHead(DB_RcvFileInfo, kRcvCountsLen)) return 0;
    w.put32(8, 68);
    w.put8(12, 1);
    const CRcvFileInfo& files = model.rcvFiles();
    w.put8(29, files.getImportState());
    w.put8(30, static_cast<uint8_t>(files.getImportProgress()));
    // A finished save is reported as 100 once.
    w.put8(31, static_cast<uint8_t>(model.takeRcvSaveProgress()));
    // Held until the function returns, so the USB count, the id count and the ids describe the
    // same moment. The mutex is recursive, so a callee that locks it again on this thread does not
    // deadlock.
    platform::RecursiveLockGuard lock(files.mutex());
    std::vector<uint16_t> ids = files.getRcvFileIdsInDevice();
    // The block has room for 32 ids; the count tells the host how many it holds.
    if (ids.size() > CRcvFileInfo::kMaxFilesInDevice) ids.resize(CRcvFileInfo::kMaxFilesInDevice);
    w.put16(32, files.getRcvFileCntInUdisk());
    w.put16(34, static_cast<uint16_t>(ids.size()));
    logging::info("{} pRcvFileCntInfo->rcvFileCntInUdisk = {},pRcvFileCntInfo->rcvFileCntInDevice = {}",
                 "DetectRcvFileCntInfoAnswer", files.getRcvFileCntInUdisk(), ids.size());
    // With the full 32 ids the last one ends at 36 + 64 = 100, exactly the block length; one more
    // would run past it.
    for (size_t k = 0; k < ids.size(); ++k) w.put16(36 + 2 * k, ids[k]);
    logging::info("rcvfile DetectRcvFileCntInfoAnswer end");
    return kRcvCountsLen;
}

// Builds the other form of the block, marked by 2 in byte 12: one 70-byte entry per file, as many
// whole entries as fit. The lock covers the loop, so the ids and the names looked up for them
// belong together.
uint32_t rcvFileNames(CBlockWriter& w, const CRcvFileInfo& files) {
    logging::info("rcvfile DetectRcvFileNameInfoAnswer start");
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_RcvFileInfo, kRcvNameEntry);
    w.put8(12, 2);
    platform::RecursiveLockGuard lock(files.mutex());
    uint32_t offset = kDataBlockHeaderLen;
    uint16_t count = 0;
    for (uint16_t id : files.getRcvFileIdsInDevice()) {
        if (!w.fits(offset, kRcvNameEntry)) break;
        w.put16(offset, id);
        std::string name;
        // An id whose name is not found still gets its entry, with no name written, so the count
        // follows the ids and not the names. The name field fills the entry: 6 + 64 = 70.
        if (files.getRcvFileNameById(id, name)) w.putBytes(offset + 6, name.data(), std::min<size_t>(name.size(), kRcvNameField));
        offset += kRcvNameEntry;
        ++count;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    // Byte 12 already holds the form, so the count goes in 16 bits at 13 here, unlike the one-byte
    // count at 12 in the upgrade blocks.
    w.put16(13, count);
    logging::info("rcvfile DetectRcvFileNameInfoAnswer end");
    return offset;
}

// Two layouts share one block code and the request's kind picks between them. A kind that is
// missing or neither 1 nor 2 gives 0, so no block is built.
uint32_t buildRcvFileInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    uint8_t kind = 0;
    request.getRcvFileKind(kind);
    // The counts block clears the save progress once the sending is over.
    if (kind == 1) return rcvFileCounts(w, request.model());
    if (kind == 2) return rcvFileNames(w, request.model().rcvFiles());
    return 0;
}

}  // namespace

// The table is static, so the returned span stays valid after the call. A new builder in this file
// is reachable through it only once it has a row here.
std::span<const SBlockBuilderEntry> fileListBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_UpgradeStatus, buildUpgradeStatusBlock},
        {DB_UpgradeFwInfo, buildUpgradeFwInfoBlock},
        {DB_UDiskFileName, buildUDiskFileNameBlock},
        {DB_DATABACKUP, buildDATABACKUPBlock},
        {DB_TypefaceList, buildTypefaceListBlock},
        {DB_RcvFileInfo, buildRcvFileInfoBlock},
    };
    return kTable;
}
