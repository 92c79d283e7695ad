/*
 * Holds the device-wide settings and live state: network, name, EDID, audio, backup plan, status
 * bits and progress values. Most setters store a value and return true only if it differed, so a
 * caller can tell whether anything changed. Several fields travel packed in integers, and each
 * getter uses the same byte order as its setter. The background, OSD and work progress maps each
 * have their own mutex, while compareAndSet and the reset functions assert the loop thread
 * instead.
 */
#include "model/state/BasicData.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "core/loop/LoopThread.h"
#include "platform/Locks.h"

namespace {

// Copies a zero-terminated text of at most `width` bytes into a zeroed field.
void copyText(char* field, const char* text, size_t width) {
    // Clearing the whole field first keeps old characters from surviving behind a shorter text.
    // The text must not be null, and one that fills the width is stored without a terminator.
    std::memset(field, 0, width);
    size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
}

// Compares and copies raw bytes, so it suits only plain records without pointers or owned memory.
// Padding bytes, if a type has them, take part in the comparison.
template <typename T>
bool compareAndSet(T& stored, const T& value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&stored, &value, sizeof(T)) == 0) return false;
    std::memcpy(&stored, &value, sizeof(T));
    return true;
}

// In each row except the second, the two videos differ only in their last number. The second row
// pairs two different slots, 18 and 19.
const SInputHotBackupInfo kDefaultHotBackups[5] = {
    {1, 0, {16, 0x18, 0, 0x22, 0}, {16, 0x18, 0, 0x22, 1}},
    {2, 0, {18, 0x26, 2, 0x21, 0}, {19, 0x26, 3, 0x21, 0}},
    {3, 0, {16, 0x18, 0, 0x20, 2}, {16, 0x18, 0, 0x20, 3}},
    {4, 0, {17, 0x11, 1, 0x11, 0}, {17, 0x11, 1, 0x11, 2}},
    {5, 0, {17, 0x11, 1, 0x11, 1}, {17, 0x11, 1, 0x11, 3}},
};

}  // namespace

// The status word and fan speed are set here because setDefaults leaves them alone; a later reset
// therefore keeps their current values. Bit 4 starts set to match a clear bit 6, the relation that
// setCascadeUsbStatus maintains.
CBasicData::CBasicData() {
    initNetportGroups(m_netportGroups);
    m_statusFlags = 0x0010;
    m_fanSpeed = kMinFanSpeed;
    setDefaults(false, false, false);
}

CBasicData::~CBasicData() = default;

void CBasicData::initNetportGroups(SNetportGroupInfo& groups) { groups = SNetportGroupInfo{}; }

// Each keep flag spares one part during a reset: network, EDID or image library. The vsync values,
// auto brightness, keyed entries and progress values are not touched whatever the flags say.
void CBasicData::setDefaults(bool keepNetwork, bool keepEdid, bool keepImageLib) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!keepNetwork) {
        m_network.nw_bdhcp = 0;
        const uint8_t ip[4] = {192, 168, 1, 10};
        const uint8_t mask[4] = {255, 255, 255, 0};
        const uint8_t gateway[4] = {192, 168, 1, 1};
        std::memcpy(m_network.nw_ipAddr, ip, 4);
        std::memcpy(m_network.nw_mask, mask, 4);
        std::memcpy(m_network.nw_gateway, gateway, 4);
        m_network.nw_port = 9999;
    }
    copyText(m_deviceName, "Processor", sizeof(m_deviceName));
    const uint8_t misc[4] = {0, 0, 0, 1};
    std::memcpy(m_misc, misc, sizeof(m_misc));
    std::memcpy(m_screenParam, kScreenParam, sizeof(m_screenParam));
    // Replaces the low three bits by 6 and keeps the rest: 0x1235 becomes 0x1236.
    m_basicInfoWord = static_cast<uint16_t>((m_basicInfoWord & ~0x7u) | 6u);
    m_netportGroups.netportGroupInfo_enable = 0;
    // Resets the members of each group one by one, so the group records stay in place and only
    // brightness, name and content change.
    for (auto& group : m_netportGroups.groups) {
        group.netportGroupInfo_bright = 10000;
        std::memset(group.netportGroupInfo_name, 0, sizeof(group.netportGroupInfo_name));
        std::memset(group.netportGroupInfo_content, 0, sizeof(group.netportGroupInfo_content));
    }
    m_outputPortsDisabled = 0;
    m_curFiberMode = 1;
    if (!keepEdid) {
        m_edid.OGEDIDInfo_freq = 6000;
        m_edid.OGEDIDInfo_width = 1920;
        m_edid.OGEDIDInfo_height = 1080;
        // The mask clears bits 0-1 and 8-13, then bit 9 is set, so 0xFFFF becomes 0xC2FC. Bits 2-7
        // and 14-15 keep their values.
        m_edid.OGEDIDInfo_flag = static_cast<uint16_t>((m_edid.OGEDIDInfo_flag & 0xC0FC) | 0x0200);
    }
    m_layoutInfo[0] = 0;
    // Only the low three bits change, to 3: 0xFF becomes 0xFB. The next line clears bits 0, 4 and
    // 5 of the third byte.
    m_layoutInfo[1] = static_cast<uint8_t>((m_layoutInfo[1] & ~0x7u) | 3u);
    m_layoutInfo[2] = static_cast<uint8_t>(m_layoutInfo[2] & ~0x31u);
    m_ipcList.clear();
    if (!keepImageLib) m_imageLib.clear();
    m_inputGroups.clear();
    m_backUpData = SBackUpData{};
    m_edidTargetVideo = SVideoId{};
    m_funcSwitch = 0;
    // The source video and the applied pair in the same record are not reset here.
    m_audioInfo.audioInfoType = 255;
    m_audioInfo.audioInfoSpeaker = 0;
    m_audioInfo.audioInfoHeadphone = 0;
    m_inputBinds.clear();
    resetHotBackups();
}

// Replaces the whole list, so pairs added or edited by a user are dropped, and switches the
// feature off.
void CBasicData::resetHotBackups() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_inputHotBackupEnable = 0;
    m_inputHotBackups.assign(std::begin(kDefaultHotBackups), std::end(kDefaultHotBackups));
}

// Fields are copied by hand, so a new member must be added here to be carried over. The status
// flags, the image library and the file progress keep the target's own values. On self-assignment
// the containers and progress maps are skipped, and memmove allows the fixed arrays to overlap
// themselves.
CBasicData& CBasicData::operator=(const CBasicData& other) {
    const bool self = (this == &other);
    m_network = other.m_network;
    std::memmove(m_deviceName, other.m_deviceName, sizeof(m_deviceName));
    m_edid = other.m_edid;
    std::memmove(m_misc, other.m_misc, sizeof(m_misc));
    m_netportGroups = other.m_netportGroups;
    m_vsyncMultiple = other.m_vsyncMultiple;
    m_vsyncFrequency = other.m_vsyncFrequency;
    if (!self) {
        m_keyedEntries = other.m_keyedEntries;
        m_inputBinds = other.m_inputBinds;
        m_inputGroups = other.m_inputGroups;
    }
    m_backUpData = other.m_backUpData;
    m_edidTargetVideo = other.m_edidTargetVideo;
    m_inputHotBackupEnable = other.m_inputHotBackupEnable;
    if (!self) m_inputHotBackups = other.m_inputHotBackups;
    std::memmove(m_screenParam, other.m_screenParam, sizeof(m_screenParam));
    m_funcSwitch = other.m_funcSwitch;
    m_basicInfoWord = other.m_basicInfoWord;
    m_autoBrightEnable = other.m_autoBrightEnable;
    m_autoBrightValue = other.m_autoBrightValue;
    m_outputPortsDisabled = other.m_outputPortsDisabled;
    m_curFiberMode = other.m_curFiberMode;
    m_fanSpeed = other.m_fanSpeed;
    std::memmove(m_layoutInfo, other.m_layoutInfo, sizeof(m_layoutInfo));
    if (!self) {
        copyProgressMaps(other);
        m_ipcList = other.m_ipcList;
    }
    m_audioInfo = other.m_audioInfo;
    return *this;
}

// Two objects may copy from each other at the same time without deadlock. The three maps are not
// one snapshot, though: an update between two steps can appear in a later map only.
void CBasicData::copyProgressMaps(const CBasicData& other) {
    // One map at a time, each copied out under the source's lock first so
    // that no two locks are ever held together.
    decltype(m_workProcessMap) work;
    {
        platform::LockGuard lock(other.m_workProcessMutex);
        work = other.m_workProcessMap;
    }
    {
        platform::LockGuard lock(m_workProcessMutex);
        // The move keeps the target's lock short, since the copying was done before it was taken.
        m_workProcessMap = std::move(work);
    }
    decltype(m_bkgProgressMap) bkg;
    {
        platform::LockGuard lock(other.m_bkgProgressMutex);
        bkg = other.m_bkgProgressMap;
    }
    {
        platform::LockGuard lock(m_bkgProgressMutex);
        m_bkgProgressMap = std::move(bkg);
    }
    decltype(m_osdProgressMap) osd;
    {
        platform::LockGuard lock(other.m_osdProgressMutex);
        osd = other.m_osdProgressMap;
    }
    {
        platform::LockGuard lock(m_osdProgressMutex);
        m_osdProgressMap = std::move(osd);
    }
}

// Carries over live values only, leaving settings such as network, name and EDID as the target has
// them. Values added to the live state belong here as well as in operator=.
void CBasicData::copyRunTimeState(const CBasicData& other) {
    if (this == &other) return;
    m_vsyncMultiple = other.m_vsyncMultiple;
    m_vsyncFrequency = other.m_vsyncFrequency;
    m_curFiberMode = other.m_curFiberMode;
    m_fanSpeed = other.m_fanSpeed;
    m_outputPortsDisabled = other.m_outputPortsDisabled;
    m_autoBrightEnable = other.m_autoBrightEnable;
    m_autoBrightValue = other.m_autoBrightValue;
    copyProgressMaps(other);
}

bool CBasicData::setNetworkInfo(const SNetworkInfo& info) { return compareAndSet(m_network, info); }

// The caller must pass a full 64-byte buffer, because the comparison reads all of it even when the
// text is shorter. Padding the buffer with zeros matches the stored form.
bool CBasicData::setDeviceName(const char name[64]) {
    if (std::memcmp(m_deviceName, name, sizeof(m_deviceName)) == 0) return false;
    copyText(m_deviceName, name, sizeof(m_deviceName));
    return true;
}

// The copy is the raw field, so a 64-character name arrives without a terminator;
// getDeviceNameText bounds its scan for that case.
void CBasicData::getDeviceName(char out[64]) const { std::memcpy(out, m_deviceName, sizeof(m_deviceName)); }

std::string CBasicData::getDeviceNameText() const {
    size_t n = 0;
    while (n < sizeof(m_deviceName) && m_deviceName[n] != '\0') ++n;
    return std::string(m_deviceName, n);
}

bool CBasicData::setEdidInfo(const SEdidInfo& edid) { return compareAndSet(m_edid, edid); }

bool CBasicData::setDeviceMode(uint8_t mode) { return compareAndSet(m_misc[2], mode); }

// This is the configured mode in the misc bytes; setCurFiberMode stores a separate value.
bool CBasicData::setFiberMode(uint8_t mode) { return compareAndSet(m_misc[3], mode); }

// Byte 0 is lowest, so the device mode sits in bits 16-23 and the fiber mode in bits 24-31. After
// setDefaults the result is 0x01000000.
uint32_t CBasicData::getMiscInfo() const {
    return static_cast<uint32_t>(m_misc[0]) | (static_cast<uint32_t>(m_misc[1]) << 8) |
           (static_cast<uint32_t>(m_misc[2]) << 16) | (static_cast<uint32_t>(m_misc[3]) << 24);
}

// The low byte is the multiple and the next 32 bits are the raw bits of a float: multiple 1 at
// 60.0 arrives as 0x4270000001.
bool CBasicData::setCurVsyncInfo(uint64_t packed) {
    const uint8_t multiple = static_cast<uint8_t>(packed & 0xFF);
    const uint32_t bits = static_cast<uint32_t>((packed >> 8) & 0xFFFFFFFFu);
    float frequency = 0.0f;
    std::memcpy(&frequency, &bits, sizeof(frequency));
    // Differences up to 0.01 count as the same frequency and leave the stored value alone. Slow
    // drift is thus measured from the last stored value and reported once it exceeds the limit.
    if (multiple == m_vsyncMultiple && std::fabs(m_vsyncFrequency - frequency) <= 0.01f) return false;
    m_vsyncMultiple = multiple;
    m_vsyncFrequency = frequency;
    return true;
}

uint64_t CBasicData::getCurVsyncInfo() const {
    uint32_t bits = 0;
    std::memcpy(&bits, &m_vsyncFrequency, sizeof(bits));
    return static_cast<uint64_t>(m_vsyncMultiple) | (static_cast<uint64_t>(bits) << 8);
}

bool CBasicData::setStatusFlags(uint16_t flags) { return compareAndSet(m_statusFlags, flags); }

bool CBasicData::setCurFiberMode(uint8_t mode) { return compareAndSet(m_curFiberMode, mode); }

bool CBasicData::setOutputPortsDisabled(uint8_t disabled) { return compareAndSet(m_outputPortsDisabled, disabled); }

// Enable is the low byte and the value the high byte: 0x5001 means enabled with value 80.
bool CBasicData::setAutoBright(uint16_t packed) {
    const uint8_t enable = static_cast<uint8_t>(packed & 0xFF);
    const uint8_t value = static_cast<uint8_t>(packed >> 8);
    if (enable == m_autoBrightEnable && value == m_autoBrightValue) return false;
    m_autoBrightEnable = enable;
    m_autoBrightValue = value;
    return true;
}

uint16_t CBasicData::getAutoBright() const {
    return static_cast<uint16_t>(m_autoBrightEnable | (m_autoBrightValue << 8));
}

// False means either a speed below the minimum, which is refused, or no change; the caller cannot
// tell which.
bool CBasicData::setFanSpeed(uint8_t percent) {
    if (percent < kMinFanSpeed) return false;
    return compareAndSet(m_fanSpeed, percent);
}

// Only bit 0 is touched, so the other switches in the byte survive.
void CBasicData::setDualDeviceBackup(bool on) {
    m_funcSwitch = static_cast<uint8_t>(on ? (m_funcSwitch | 1u) : (m_funcSwitch & ~1u));
}

// Bit 5 follows up and bit 6 follows down, any nonzero argument counting as on. Bit 4 is the
// inverse of bit 6 and is updated only when bit 6 changes. From 0x0010, a call with (1, 1) gives
// 0x0060, and then (1, 0) gives 0x0030.
bool CBasicData::setCascadeUsbStatus(uint8_t up, uint8_t down) {
    bool changed = false;
    const bool upBit = (m_statusFlags & (1u << 5)) != 0;
    if (upBit != (up != 0)) {
        // The bit is known to differ from the request, so a toggle sets it to the requested state.
        m_statusFlags = static_cast<uint16_t>(m_statusFlags ^ (1u << 5));
        changed = true;
    }
    const bool downBit = (m_statusFlags & (1u << 6)) != 0;
    if (downBit != (down != 0)) {
        m_statusFlags = static_cast<uint16_t>(m_statusFlags ^ (1u << 6));
        if (down == 0) {
            m_statusFlags = static_cast<uint16_t>(m_statusFlags | (1u << 4));
        } else {
            m_statusFlags = static_cast<uint16_t>(m_statusFlags & ~(1u << 4));
        }
        changed = true;
    }
    return changed;
}

void CBasicData::setFrontPanelOnline(bool online) {
    m_statusFlags = static_cast<uint16_t>(online ? (m_statusFlags | (1u << 11)) : (m_statusFlags & ~(1u << 11)));
}

void CBasicData::setUDiskInserted(bool inserted) {
    m_statusFlags = static_cast<uint16_t>(inserted ? (m_statusFlags | (1u << 12)) : (m_statusFlags & ~(1u << 12)));
}

// The first byte is lowest and the top eight bits of the result stay 0.
uint32_t CBasicData::getLayoutInfo() const {
    return static_cast<uint32_t>(m_layoutInfo[0]) | (static_cast<uint32_t>(m_layoutInfo[1]) << 8) |
           (static_cast<uint32_t>(m_layoutInfo[2]) << 16);
}

void CBasicData::getScreenParam(uint8_t out[25]) const { std::memcpy(out, m_screenParam, sizeof(m_screenParam)); }

// Only the low 48 bits are used. On a little-endian machine 0x012200180010 means slot 16, board
// type 0x18, board index 0, video type 0x22 and video index 1.
void CBasicData::setEdidTargetVideo(uint64_t videoId) { m_edidTargetVideo = SVideoId::fromU64(videoId); }

bool CBasicData::setKeyedEntry(uint8_t key, const SKeyedEntry& entry) {
    return compareAndSet(m_keyedEntries[key], entry);
}

// Type and video count as one choice: a change in either stores both.
bool CBasicData::setAudioSource(uint8_t type, uint64_t videoId) {
    const SVideoId source = SVideoId::fromU64(videoId);
    if (type == m_audioInfo.audioInfoType && source == m_audioInfo.source) return false;
    m_audioInfo.audioInfoType = type;
    m_audioInfo.source = source;
    return true;
}

bool CBasicData::setAudioOutput(uint8_t speaker, uint8_t headphone) {
    if (speaker == m_audioInfo.audioInfoSpeaker && headphone == m_audioInfo.audioInfoHeadphone) return false;
    m_audioInfo.audioInfoSpeaker = speaker;
    m_audioInfo.audioInfoHeadphone = headphone;
    return true;
}

// Kept apart from the pair that setAudioSource stores, so the selected and the applied source can
// differ.
bool CBasicData::setAppliedAudioSource(uint8_t type, uint64_t videoId) {
    const SVideoId source = SVideoId::fromU64(videoId);
    if (type == m_audioInfo.appliedType && source == m_audioInfo.appliedSource) return false;
    m_audioInfo.appliedType = type;
    m_audioInfo.appliedSource = source;
    return true;
}

// The time holds the hour in its low byte, then minute and second: 23:30:15 is 0x0F1E17.
bool CBasicData::setBackUpData(uint8_t power, uint8_t frequency, uint32_t time) {
    const uint8_t hour = static_cast<uint8_t>(time & 0xFF);
    const uint8_t minute = static_cast<uint8_t>((time >> 8) & 0xFF);
    const uint8_t second = static_cast<uint8_t>((time >> 16) & 0xFF);
    auto& b = m_backUpData;
    if (b.backUp_power == power && b.backUp_frequency == frequency && b.backUp_timeHour == hour &&
        b.backUp_timeMinute == minute && b.backUp_timeSecond == second) {
        return false;
    }
    b.backUp_power = power;
    b.backUp_frequency = frequency;
    b.backUp_timeHour = hour;
    b.backUp_timeMinute = minute;
    b.backUp_timeSecond = second;
    // Reached only when the plan changed, so sending the same plan again does not move its start
    // time.
    b.backUp_startTime = static_cast<int64_t>(std::time(nullptr));
    return true;
}

uint32_t CBasicData::getBackUpTime() const {
    return static_cast<uint32_t>(m_backUpData.backUp_timeHour) |
           (static_cast<uint32_t>(m_backUpData.backUp_timeMinute) << 8) |
           (static_cast<uint32_t>(m_backUpData.backUp_timeSecond) << 16);
}

void CBasicData::setDeviceWorkProcessInfo(EDeviceWorkStatus kind, tagSDeviceWorkProcessInfo info) {
    platform::LockGuard lock(m_workProcessMutex);
    m_workProcessMap[kind] = info;
}

// Copies the entry out under the lock, so the caller holds no reference into the map. Until a kind
// has been set the result is false and out is untouched.
bool CBasicData::getDeviceWorkProcessInfo(EDeviceWorkStatus kind, tagSDeviceWorkProcessInfo& out) const {
    platform::LockGuard lock(m_workProcessMutex);
    auto it = m_workProcessMap.find(kind);
    if (it == m_workProcessMap.end()) return false;
    out = it->second;
    return true;
}

// Writes come from the loop thread, and the lock protects readers on other threads.
void CBasicData::setBkgImageProgress(uint8_t group, int32_t value) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_bkgProgressMutex);
    m_bkgProgressMap[group] = value;
}

bool CBasicData::getBkgImageProgress(uint8_t group, int32_t& out) const {
    platform::LockGuard lock(m_bkgProgressMutex);
    auto it = m_bkgProgressMap.find(group);
    if (it == m_bkgProgressMap.end()) return false;
    out = it->second;
    return true;
}

void CBasicData::setOsdProgress(uint8_t group, int32_t value, uint8_t extra) {
    platform::LockGuard lock(m_osdProgressMutex);
    // Both numbers are stored under one lock, so a reader gets a matching pair.
    m_osdProgressMap[group] = {value, extra};
}

bool CBasicData::getOsdProgress(uint8_t group, int32_t& value, uint8_t& extra) const {
    platform::LockGuard lock(m_osdProgressMutex);
    auto it = m_osdProgressMap.find(group);
    if (it == m_osdProgressMap.end()) return false;
    value = it->second.first;
    extra = it->second.second;
    return true;
}

// Transfer and processing are separate halves of one record; updating one leaves the other as it
// was.
bool CBasicData::setFileTransferProgress(uint8_t result, uint16_t progress) {
    if (m_fileOpProgress.transferResult == result && m_fileOpProgress.transferProgress == progress) return false;
    m_fileOpProgress.transferResult = result;
    m_fileOpProgress.transferProgress = progress;
    return true;
}

bool CBasicData::setFileProcessProgress(uint8_t result, uint16_t progress) {
    if (m_fileOpProgress.processResult == result && m_fileOpProgress.processProgress == progress) return false;
    m_fileOpProgress.processResult = result;
    m_fileOpProgress.processProgress = progress;
    return true;
}

uint64_t CBasicData::getFileOpProgress() const {
    uint64_t value = 0;
    // The record must stay within eight bytes, or this copy would overrun the integer. Bytes that
    // the record does not fill remain 0.
    std::memcpy(&value, &m_fileOpProgress, sizeof(m_fileOpProgress));
    return value;
}
