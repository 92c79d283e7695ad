#pragma once
// The kinds of long device work whose busy flag and progress the device keeps,
// and the progress record of one kind. Plain data.

#include <cstdint>

enum EDeviceWorkStatus : int32_t {
    EDeviceWorkStatus_Startup = 1,
    EDeviceWorkStatus_FwUpgrade = 2,
    EDeviceWorkStatus_FileCopyOrBackupIo = 3,
    EDeviceWorkStatus_SubtitleOsd = 5,
    EDeviceWorkStatus_FactoryReset = 6,
    EDeviceWorkStatus_BackUp = 10,
    EDeviceWorkStatus_UDiskScan = 11,
    EDeviceWorkStatus_EdidSet = 12,
    EDeviceWorkStatus_Restore = 15,
    EDeviceWorkStatus_BkgImage = 16,
    EDeviceWorkStatus_PictureOsd = 17,
    EDeviceWorkStatus_LogoOsd = 18,
    EDeviceWorkStatus_PresetLoad = 19,
    EDeviceWorkStatus_CanvasSwitch = 22,
    EDeviceWorkStatus_ImageLibImport = 23,
};

// Every named kind above, in ascending order.
inline constexpr int32_t kDeviceWorkStatusKinds[] = {1, 2, 3, 5, 6, 10, 11, 12, 15, 16, 17, 18, 19, 22, 23};
// Kinds are bit positions of a 32-bit word: 0 to 31 all exist, so that a
// job whose creator picks a kind without a name here can still be busy.
inline constexpr int32_t kDeviceWorkStatusKindCount = 32;

#pragma pack(push, 1)
// Seen as one 32-bit number: (progress << 16) | status. Status 255 is running,
// 0 done, anything else the work's failure code; progress in 1/100 %.
struct tagSDeviceWorkProcessInfo {
    uint16_t status = 0;
    uint16_t progress = 0;

    uint32_t toU32() const { return (static_cast<uint32_t>(progress) << 16) | status; }
    static tagSDeviceWorkProcessInfo fromU32(uint32_t v) {
        return {static_cast<uint16_t>(v & 0xFFFF), static_cast<uint16_t>(v >> 16)};
    }
};
#pragma pack(pop)
static_assert(sizeof(tagSDeviceWorkProcessInfo) == 4, "progress record is 4 bytes");
