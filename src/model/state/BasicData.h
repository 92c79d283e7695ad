/*
 * Models a device as byte-packed structs, whose sizes static_assert pins down, held together in
 * one CBasicData object. Input binds and groups extend a packed head with a vector of ports.
 * Binds, groups and hot-backup pairs are first created by an add method that hands out an id;
 * later calls fill them in under that id. The inline getters copy data out, so editing a result
 * leaves the record alone, except for the IP list and the image library, which are handed out by
 * reference.
 */
#pragma once
// The device-wide parameter record: network, name, EDID timing, modes, netport
// groups, input binds and groups, backup schedule, IP sources, image library,
// hot backup, audio, status flags and the progress of long device work.
//
// Threads: the three progress maps are guarded, each by its own mutex. Every
// other member is written by the thread that handles a host command or a
// device answer; callers serialise their use of the record (the model has no
// lock of its own).

#include <cstdint>
#include <map>
#include "platform/Locks.h"
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/state/DeviceWorkStatus.h"
#include "model/board/EdidInfo.h"
#include "model/state/ImageLibInfo.h"
#include "model/board/IpcLists.h"
#include "model/output_group/VideoId.h"
#include "util/NetworkInfo.h"
#include "core/loop/LoopAssert.h"

#pragma pack(push, 1)
struct SNetportGroup {
    uint16_t netportGroupInfo_bright = 0;
    // A name of 32 characters fills the field without a terminating zero, so readers must stop
    // after 32 bytes.
    char netportGroupInfo_name[32] = {};
    uint8_t netportGroupInfo_content[32] = {};  // bit n marks net port n
};

// Ten groups behind a one-byte switch: 1 + 10 * 66 = 661 bytes. Valid group indices are therefore
// 0 to 9, the bound that the setters check.
struct SNetportGroupInfo {
    uint8_t netportGroupInfo_enable = 0;
    SNetportGroup groups[10];
};

// Entries of the netport-group list setters.
struct SNetportGroupNameEntry {
    // Selects the target group by position, so a list may name groups in any order and leave some
    // out.
    uint16_t groupIndex = 0;
    char name[32] = {};
};
struct SNetportGroupContentEntry {
    uint16_t groupIndex = 0;
    uint8_t content[32] = {};
};
struct SNetportGroupBrightEntry {
    uint16_t groupIndex = 0;
    uint16_t bright = 0;
};

// The selectors and the reserved bytes fill 8 bytes, which puts the first 32-bit field at offset
// 8; four such fields bring the entry to 24 bytes.
struct SInputBindPort {
    uint16_t bind_input_slot = 0;
    uint8_t bind_input_board_type = 0;
    uint8_t bind_input_type = 0;
    uint8_t bind_input_index = 0;
    uint8_t bind_clip_id = 0;
    uint8_t reserved[2] = {};
    uint32_t bind_pos_width = 0;
    uint32_t bind_pos_height = 0;
    uint32_t bind_signal_width = 0;
    uint32_t bind_signal_height = 0;
};

struct SInputBindHead {
    uint8_t bind_id = 0;
    char bind_name[32] = {};
    uint8_t reserved[6] = {};
    // Starts at offset 1 + 32 + 6 = 39, which is not a multiple of four. Access it through the
    // struct, since a plain uint32_t pointer to it would be misaligned.
    uint32_t bind_w = 0;
    uint32_t bind_h = 0;
    uint32_t bind_iw = 0;
    uint32_t bind_ih = 0;
    uint16_t bind_row = 0;
    uint16_t bind_col = 0;
};

struct SInputGroupPort {
    uint16_t group_input_slot = 0;
    uint8_t group_input_board_type = 0;
    uint8_t reserved = 0;
    uint8_t group_input_number = 0;
    uint8_t group_input_index = 0;
};

// Equal in size to the first 39 bytes of SInputBindHead but not in layout: the reserved bytes come
// before the name here, so the name starts at offset 7 instead of 1.
struct SInputGroupHead {
    uint8_t group_id = 0;
    uint8_t reserved[6] = {};
    char group_name[32] = {};
};

struct SBackUpData {
    uint8_t backUp_power = 0;
    uint8_t backUp_frequency = 0;
    uint8_t backUp_timeHour = 0;
    uint8_t backUp_timeMinute = 0;
    uint8_t backUp_timeSecond = 0;
    // Packing puts this 64-bit value at offset 5, for 13 bytes in total; natural alignment would
    // move it to offset 8.
    int64_t backUp_startTime = 0;
};

// The first 8 bytes are the id, the enable flag and the 6-byte master id, the layout that
// setInputHotBackupVideos takes as first8. Reordering fields here means changing the offsets
// there.
struct SInputHotBackupInfo {
    uint8_t ihbInfo_backupId = 0;
    uint8_t ihbInfo_enable = 0;
    SVideoId master;
    SVideoId backup;
};

// Keeps the chosen source and the applied one side by side, so the two can differ until the choice
// is applied. Each is a type byte plus a 6-byte video id; with the two output bytes that makes 2 *
// 7 + 2 = 16.
struct SAudioInfo {
    uint8_t audioInfoType = 0;
    SVideoId source;
    uint8_t audioInfoSpeaker = 0;
    uint8_t audioInfoHeadphone = 0;
    uint8_t appliedType = 0;  // the source last applied to the FPGA
    SVideoId appliedSource;
};

// Transfer and processing each have a result byte and a 16-bit progress next to the shared type: 1
// + 3 + 3 = 7 bytes, few enough for the uint64_t that getFileOpProgress returns.
struct SFileOpProgress {
    uint8_t type = 0;
    uint8_t transferResult = 0;
    uint16_t transferProgress = 0;
    uint8_t processResult = 0;
    uint16_t processProgress = 0;
};

struct SKeyedEntry {
    uint16_t value = 0;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    uint8_t b2 = 0;
};
#pragma pack(pop)
// These checks stop the build when a field or the packing changes a size. The hot-backup one also
// ties down SVideoId: 14 - 2 = 12 bytes for two ids, so 6 each.
static_assert(sizeof(SNetportGroup) == 66, "netport group is 66 bytes");
static_assert(sizeof(SNetportGroupInfo) == 661, "netport group block is 661 bytes");
static_assert(sizeof(SNetportGroupNameEntry) == 34, "group name entry is 34 bytes");
static_assert(sizeof(SNetportGroupContentEntry) == 34, "group content entry is 34 bytes");
static_assert(sizeof(SInputBindPort) == 24, "bind port entry is 24 bytes");
static_assert(sizeof(SInputBindHead) == 59, "bind head is 59 bytes");
static_assert(sizeof(SInputGroupPort) == 6, "group port entry is 6 bytes");
static_assert(sizeof(SInputGroupHead) == 39, "group head is 39 bytes");
static_assert(sizeof(SBackUpData) == 13, "backup schedule is 13 bytes");
static_assert(sizeof(SInputHotBackupInfo) == 14, "hot-backup pair is 14 bytes");
static_assert(sizeof(SAudioInfo) == 16, "audio record is 16 bytes");
static_assert(sizeof(SFileOpProgress) == 7, "file-operation progress is 7 bytes");
static_assert(sizeof(SKeyedEntry) == 5, "keyed entry is 5 bytes");

// Only the head part has the fixed 59-byte layout. The vector keeps its ports in separate storage,
// so this type must not be copied with memcpy or treated as a flat block of bytes.
struct SInputBindInfo : SInputBindHead {
    std::vector<SInputBindPort> port_info_vector;
};

struct SInputGroupInfo : SInputGroupHead {
    std::vector<SInputGroupPort> port_info_vector;
};

// What the bind content setter replaces.
struct SInputBindContent {
    uint32_t bind_w = 0;
    uint32_t bind_h = 0;
    uint32_t bind_iw = 0;
    uint32_t bind_ih = 0;
    uint16_t bind_row = 0;
    uint16_t bind_col = 0;
    // Takes the place of the whole port list, so an empty vector removes the bind's ports.
    std::vector<SInputBindPort> ports;
};

// Holds its data by value. The setters with a body here assert that they run on the loop thread,
// while the inline getters make no such check.
class CBasicData {
public:
    // The constant feature bit set that the screen parameters report.
    static constexpr uint8_t kScreenParam[25] = {0xAF, 0xFF, 0x89, 0x29, 0xF1, 0x90, 0x71, 0x88, 0x12,
                                                 0x9B, 0x5C, 0xDE, 0x28, 0x05, 0x4B, 0x2D, 0x80, 0x01,
                                                 0x44, 0x82, 0x00, 0x02, 0x00, 0x00, 0x00};
    static constexpr uint8_t kMinFanSpeed = 20;

    CBasicData();
    ~CBasicData();
    CBasicData(const CBasicData&) = delete;
    CBasicData& operator=(const CBasicData& other);

    void setDefaults(bool keepNetwork, bool keepEdid, bool keepImageLib);
    // The run-time state that no parameter file holds, taken from other:
    // work-kind, background and OSD progress, the fibre mode in use, fan
    // duty, vsync, disabled output ports and automatic brightness.
    void copyRunTimeState(const CBasicData& other);
    static void initNetportGroups(SNetportGroupInfo& groups);

    // Scalars and blocks (compare-and-set setters return true on a change).
    bool setNetworkInfo(const SNetworkInfo& info);
    SNetworkInfo getNetworkInfo() const { return m_network; }
    bool setDeviceName(const char name[64]);
    void getDeviceName(char out[64]) const;
    std::string getDeviceNameText() const;
    bool setEdidInfo(const SEdidInfo& edid);
    SEdidInfo getEdidInfo() const { return m_edid; }
    bool setDeviceMode(uint8_t mode);
    bool setFiberMode(uint8_t mode);
    uint32_t getMiscInfo() const;
    // The working mode setDeviceMode set (misc info bits 16-23); mode 1 is
    // bypass.
    uint8_t getDeviceMode() const { return m_misc[2]; }
    bool inBypassMode() const { return m_misc[2] == 1; }
    bool setCurVsyncInfo(uint64_t packed);
    uint64_t getCurVsyncInfo() const;
    bool setCurFiberMode(uint8_t mode);
    uint8_t getCurFiberMode() const { return m_curFiberMode; }
    bool setOutputPortsDisabled(uint8_t disabled);
    uint8_t getOutputPortsDisabled() const { return m_outputPortsDisabled; }
    bool setAutoBright(uint16_t packed);
    uint16_t getAutoBright() const;
    bool setFanSpeed(uint8_t percent);
    uint8_t getFanSpeed() const { return m_fanSpeed; }
    void setDualDeviceBackup(bool on);
    uint8_t getFuncSwitch() const { return m_funcSwitch; }
    bool setCascadeUsbStatus(uint8_t up, uint8_t down);
    void setFrontPanelOnline(bool online);
    void setUDiskInserted(bool inserted);
    // Bit 12 is the mask 0x1000: flags of 0x1004 give true, 0x0FFF gives false.
    bool isUDiskInserted() const { return (m_statusFlags & (1u << 12)) != 0; }
    uint16_t getStatusFlags() const { return m_statusFlags; }
    bool setStatusFlags(uint16_t flags);
    uint16_t getBasicInfoWord() const { return m_basicInfoWord; }
    uint32_t getLayoutInfo() const;
    void getScreenParam(uint8_t out[25]) const;
    void setEdidTargetVideo(uint64_t videoId);
    uint64_t getEdidTargetVideo() const { return m_edidTargetVideo.toU64(); }
    bool setKeyedEntry(uint8_t key, const SKeyedEntry& entry);
    std::map<uint8_t, SKeyedEntry> getKeyedEntries() const { return m_keyedEntries; }

    // Netport groups.
    bool setNetportGroupEnable(uint8_t enable);
    bool setNetportGroupNames(uint16_t count, const SNetportGroupNameEntry* entries);
    bool setNetportGroupContents(uint16_t count, const SNetportGroupContentEntry* entries);
    bool setNetportGroupBrights(uint16_t count, const SNetportGroupBrightEntry* entries);
    void setNetportGroup(uint16_t index, const SNetportGroup& group);
    void getNetportGroups(SNetportGroupInfo& out) const { out = m_netportGroups; }

    // Input groups and input binds.
    void setInputGroups(const std::vector<SInputGroupInfo>& groups) {
        TAMRIK_ASSERT_LOOP_THREAD();
        // The list is stored as it comes, so the caller must supply unique, non-zero ids; lookups
        // by id stop at the first match.
        m_inputGroups = groups;
    }
    std::vector<SInputGroupInfo> getInputGroups() const { return m_inputGroups; }
    bool addInputGroup(uint8_t& id);
    bool deleteInputGroup(uint8_t id);
    bool setInputGroupName(uint8_t id, const char name[32]);
    bool setInputGroupContent(uint8_t id, const std::vector<SInputGroupPort>& ports);
    bool getInputGroup(uint8_t id, SInputGroupInfo& out) const;
    void getInputGroupIds(uint8_t& count, std::vector<uint8_t>& ids) const;

    void setInputBinds(const std::vector<SInputBindInfo>& binds) { TAMRIK_ASSERT_LOOP_THREAD(); m_inputBinds = binds; }
    std::vector<SInputBindInfo> getInputBinds() const { return m_inputBinds; }
    bool addInputBind(uint8_t& id);
    bool deleteInputBind(uint8_t id);
    bool setInputBindName(uint8_t id, const char name[32]);
    bool setInputBindContent(uint8_t id, const SInputBindContent& content);
    bool getInputBind(uint8_t id, SInputBindInfo& out) const;
    void getInputBindIds(uint8_t& count, std::vector<uint8_t>& ids) const;

    // Input hot backup.
    bool addInputHotBackup(uint8_t& id);
    bool deleteInputHotBackup(uint8_t id);
    bool setInputHotBackupEnable(uint8_t id, uint8_t enable);
    bool setInputHotBackupVideos(uint8_t id, const uint8_t first8[8], const SVideoId& backup);
    bool setInputHotBackupGlobalEnable(uint8_t enable);
    // Returns the feature-wide switch together with the pairs, each of which carries its own
    // enable flag.
    std::pair<uint8_t, std::vector<SInputHotBackupInfo>> getInputHotBackupInfo() const {
        return {m_inputHotBackupEnable, m_inputHotBackups};
    }

    // Audio.
    bool setAudioSource(uint8_t type, uint64_t videoId);
    bool setAudioOutput(uint8_t speaker, uint8_t headphone);
    bool setAppliedAudioSource(uint8_t type, uint64_t videoId);
    SAudioInfo getAudioInfo() const { return m_audioInfo; }

    // Automatic backup.
    bool setBackUpData(uint8_t power, uint8_t frequency, uint32_t time);
    void setBackUpStartTime(int64_t seconds) { TAMRIK_ASSERT_LOOP_THREAD(); m_backUpData.backUp_startTime = seconds; }
    uint8_t getBackUpPower() const { return m_backUpData.backUp_power; }
    uint8_t getBackUpFrequency() const { return m_backUpData.backUp_frequency; }
    uint32_t getBackUpTime() const;
    int64_t getBackUpStartTime() const { return m_backUpData.backUp_startTime; }

    // Progress of device work (thread-safe).
    void setDeviceWorkProcessInfo(EDeviceWorkStatus kind, tagSDeviceWorkProcessInfo info);
    bool getDeviceWorkProcessInfo(EDeviceWorkStatus kind, tagSDeviceWorkProcessInfo& out) const;
    void setBkgImageProgress(uint8_t group, int32_t value);
    bool getBkgImageProgress(uint8_t group, int32_t& out) const;
    void setOsdProgress(uint8_t group, int32_t value, uint8_t extra);
    bool getOsdProgress(uint8_t group, int32_t& value, uint8_t& extra) const;

    // File operation.
    void setFileOpType(uint8_t type) { TAMRIK_ASSERT_LOOP_THREAD(); m_fileOpProgress.type = type; }
    bool setFileTransferProgress(uint8_t result, uint16_t progress);
    bool setFileProcessProgress(uint8_t result, uint16_t progress);
    // Resets the type along with both results, so it has to come before setFileOpType; in the
    // other order the type would end up as 0.
    void clearFileOpProgress() { TAMRIK_ASSERT_LOOP_THREAD(); m_fileOpProgress = SFileOpProgress{}; }
    uint64_t getFileOpProgress() const;

    // Owned sub-records.
    CIpcListData& getIpcList() { return m_ipcList; }
    const CIpcListData& getIpcList() const { return m_ipcList; }
    // Writes through this reference land in the record at once, without the compare or the
    // loop-thread check of the setters. It is valid only while this object lives.
    SImageLibInfo& getImageLibInfo() { return m_imageLib; }
    const SImageLibInfo& getImageLibInfo() const { return m_imageLib; }

private:
    void resetHotBackups();
    void copyProgressMaps(const CBasicData& other);

    SNetworkInfo m_network{};
    char m_deviceName[64] = {};
    SEdidInfo m_edid;
    // Byte 2 is the working mode, so mode 1 appears in the misc word as 0x00010000.
    uint8_t m_misc[4] = {};
    SNetportGroupInfo m_netportGroups;
    uint8_t m_vsyncMultiple = 0;
    float m_vsyncFrequency = 0.0f;
    std::map<uint8_t, SKeyedEntry> m_keyedEntries;
    // Not sorted by id: addInputBind may reuse a low freed id but appends the new entry at the
    // end.
    std::vector<SInputBindInfo> m_inputBinds;
    std::vector<SInputGroupInfo> m_inputGroups;
    SBackUpData m_backUpData;
    SVideoId m_edidTargetVideo;
    CIpcListData m_ipcList;
    SImageLibInfo m_imageLib;
    uint8_t m_inputHotBackupEnable = 0;
    std::vector<SInputHotBackupInfo> m_inputHotBackups;
    uint8_t m_screenParam[25] = {};
    // Bit 12 belongs to isUDiskInserted, so no other flag may use it.
    uint16_t m_statusFlags = 0;
    uint8_t m_funcSwitch = 0;
    uint16_t m_basicInfoWord = 0;
    uint8_t m_autoBrightEnable = 0;
    uint8_t m_autoBrightValue = 0;
    uint8_t m_outputPortsDisabled = 0;
    uint8_t m_curFiberMode = 0;
    uint8_t m_fanSpeed = 0;
    uint8_t m_layoutInfo[3] = {};
    SFileOpProgress m_fileOpProgress;
    // Mutable so that the const progress getter can lock it.
    mutable platform::Mutex m_workProcessMutex;
    std::unordered_map<int32_t, tagSDeviceWorkProcessInfo> m_workProcessMap;
    mutable platform::Mutex m_bkgProgressMutex;
    std::unordered_map<uint8_t, int32_t> m_bkgProgressMap;
    mutable platform::Mutex m_osdProgressMutex;
    std::unordered_map<uint8_t, std::pair<int32_t, uint8_t>> m_osdProgressMap;
    SAudioInfo m_audioInfo;
};
