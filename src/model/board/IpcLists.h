#pragma once
// IP video sources: the configured list (kept in the device record), the joint
// (mosaic) configurations of one IP input board, and the run-time view of the
// sources. None of them locks; their owners say which thread uses them.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "core/loop/LoopAssert.h"

#pragma pack(push, 1)
struct SIpcInfo {
    uint16_t IpcInfoID = 0;
    char IpcInfoName[32] = {};
    uint8_t IpcInfoType = 0;
    uint8_t IpcInfoBrand = 0;
    uint8_t IpcInfoAddMethod = 0;
    uint8_t reserved[3] = {};
    char IpcInfoUrl[128] = {};
};

struct SIpcJointCell {
    uint16_t vibIJCLICA_locationId = 0;
    uint16_t vibIJCLICAIA_ipcId = 0;
    uint8_t reserved[2] = {};
    uint32_t vibIJCLICAIA_x = 0;
    uint32_t vibIJCLICAIA_y = 0;
    uint32_t vibIJCLICAIA_width = 0;
    uint32_t vibIJCLICAIA_height = 0;
};

// The fixed 54-byte head of a joint configuration.
struct SIpcJointConfigHead {
    uint16_t vibIJCLICA_configId = 0;
    char vibIJCLICA_configName[32] = {};
    uint8_t vibIJCLICA_ipcCnt = 0;
    uint8_t reserved[7] = {};
    uint16_t vibIJCLICA_row = 0;
    uint16_t vibIJCLICA_column = 0;
    uint32_t vibIJCLICA_totalWidth = 0;
    uint32_t vibIJCLICA_totalHeight = 0;
};

// One 13-byte stream-state entry of an IP board; bytes 3-4 hold the source id.
struct SIpcStreamState {
    uint8_t bytes[13] = {};
    uint16_t ipcId() const { return static_cast<uint16_t>(bytes[3] | (bytes[4] << 8)); }
};
#pragma pack(pop)
static_assert(sizeof(SIpcInfo) == 168, "IP source record is 168 bytes");
static_assert(sizeof(SIpcJointCell) == 22, "joint cell is 22 bytes");
static_assert(sizeof(SIpcJointConfigHead) == 54, "joint configuration head is 54 bytes");
static_assert(sizeof(SIpcStreamState) == 13, "stream state entry is 13 bytes");

struct SIpcJointConfig : SIpcJointConfigHead {
    std::vector<SIpcJointCell> vibIJCLICA_ipcArr;
};

struct SIpcListInfo {
    uint16_t IpcListInfoLastID = 1;
    std::vector<SIpcInfo> IpcInfoVector;
};

// The configured IP sources. Owned by the device record.
class CIpcListData {
public:
    CIpcListData() = default;
    virtual ~CIpcListData() = default;
    CIpcListData(const CIpcListData&) = default;
    CIpcListData& operator=(const CIpcListData&) = default;

    virtual std::string info() const;  // {"ipc source list": "information"}

    bool addIpcInfo(const SIpcInfo& info);
    bool setLastId(uint16_t id);
    uint16_t getLastId() const { return m_lastId; }
    bool clear();
    bool getIpcList(SIpcListInfo& out) const;
    std::vector<SIpcInfo> getIpcInfos() const { return m_list; }
    bool getIpcInfoById(uint16_t id, SIpcInfo& out) const;
    bool findIpcInfoIndex(uint16_t id, uint16_t& position) const;

private:
    uint16_t m_lastId = 1;
    std::vector<SIpcInfo> m_list;
};

// The joint configurations of one IP input board. Owned by that board.
class CIpcJointListData {
public:
    CIpcJointListData() = default;
    virtual ~CIpcJointListData() = default;

    virtual std::string info() const;  // {"ipc joint config list": "information"}

    bool clear();
    bool setLastId(uint16_t id);
    bool getLastId(uint16_t& out) const;
    bool addJointConfig(const SIpcJointConfig& config);
    bool updateJointConfig(uint16_t id, const SIpcJointConfig& config);
    bool setCurrentUseId(uint16_t id);
    bool getCurrentUseId(uint16_t& out) const;
    bool getCurrentJointConfig(SIpcJointConfig& out) const;
    size_t getJointConfigCount() const { return m_configs.size(); }
    std::vector<SIpcJointConfig> getJointConfigs() const { return m_configs; }
    bool getJointConfigIds(std::vector<uint16_t>& out) const;
    bool getJointConfigByIdx(uint16_t position, SIpcJointConfig& out) const;
    bool getJointConfigById(uint16_t id, SIpcJointConfig& out) const;

private:
    const SIpcJointConfig* findConfig(uint16_t id) const;

    uint16_t m_lastId = 1;
    uint16_t m_currentUseId = 0;
    std::vector<SIpcJointConfig> m_configs;
};

// Board key of the run-time maps: slot first, then board type.
struct SIpcBoardKey {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    bool operator<(const SIpcBoardKey& o) const {
        return slot != o.slot ? slot < o.slot : boardType < o.boardType;
    }
};

// Base of the object the run-time view may own; nothing fills it yet.
class CIpcRuntimeObject {
public:
    virtual ~CIpcRuntimeObject() = default;
};

// The run-time view of the IP sources. Owned by the run-time state; filled by
// IP-board reports on the loop thread, read by data-block builders.
class CIpcRuntimeInfo {
public:
    CIpcRuntimeInfo() = default;
    ~CIpcRuntimeInfo();
    CIpcRuntimeInfo(const CIpcRuntimeInfo&) = delete;
    CIpcRuntimeInfo& operator=(const CIpcRuntimeInfo&) = delete;

    bool getIpcInfos(std::vector<SIpcInfo>& out) const;
    bool findIpcStreamState(const SIpcBoardKey& board, uint16_t ipcId, SIpcStreamState& out) const;
    void getOnvifScanIds(std::set<uint16_t>& out) const;

    // Filled by the IP-board reports.
    void setStreamStates(const SIpcBoardKey& board, const std::vector<SIpcStreamState>& states);
    void setOnvifScanIds(const std::set<uint16_t>& ids) { TAMRIK_ASSERT_LOOP_THREAD(); m_onvifScanIds = ids; }

private:
    std::unique_ptr<CIpcRuntimeObject> m_object;
    std::vector<SIpcInfo> m_ipcInfos;
    uint16_t m_status2 = 0;
    uint8_t m_status3 = 0;
    std::map<SIpcBoardKey, std::vector<SIpcStreamState>> m_streamStates;
    std::set<uint16_t> m_streamStateIds;
    std::map<SIpcBoardKey, std::vector<uint16_t>> m_onvifScanResults;
    std::set<uint16_t> m_onvifScanIds;
    std::map<SIpcBoardKey, std::vector<uint16_t>> m_boardSources;
    std::set<uint16_t> m_boardSourceIds;
};
