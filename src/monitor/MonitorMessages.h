#pragma once
// The messages that travel on the monitoring bus (monitor/SelfMessager.h)
// and the table of its topic names. Plain copyable values.

#include <cstdint>
#include <map>
#include <string>

namespace MonitorMessage {

// Also handled as one 32-bit word, switchFlag in the lowest byte.
struct tagMonitorSwitch {
    uint8_t switchFlag = 0;
    uint8_t enableCaptureRecv = 0;
    uint8_t enableCaptureDevice = 0;
    uint8_t enableCaputreBoard = 0;

    static tagMonitorSwitch fromWord(uint32_t word) {
        return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>((word >> 8) & 0xFF),
                static_cast<uint8_t>((word >> 16) & 0xFF), static_cast<uint8_t>((word >> 24) & 0xFF)};
    }
    uint32_t toWord() const {
        return static_cast<uint32_t>(switchFlag) | (static_cast<uint32_t>(enableCaptureRecv) << 8) |
               (static_cast<uint32_t>(enableCaptureDevice) << 16) | (static_cast<uint32_t>(enableCaputreBoard) << 24);
    }
};

struct tagMonitorBoardChange {
    uint8_t boardChanged = 0;  // 1: the board set changed
    uint8_t reserved1 = 0;
    uint8_t reserved2 = 0;
};

// The monitoring parameter JSON text, loaded or to be saved.
struct tagMonitorParams {
    uint8_t reserved = 0;
    uint8_t isLoad = 0;
    uint8_t isSave = 0;
    std::string params;
};

struct tagPipelineType {
    uint32_t group = 0;
    uint32_t item = 0;
};

// A threshold check switched on (checkFlag 1) or off (0).
struct tagMonitorPipelineSettings {
    uint8_t checkFlag = 0;
    tagPipelineType pipelineType;
    std::string condition;  // the request's JSON text
};

// The five scalar values of a device sample.
struct tagMonitorDeviceInfo {
    int32_t temperature = 0;
    float memoryUsage = 0;
    int32_t memoryTotal = 0;
    int32_t memoryAvailable = 0;
    float cpuUsage = 0;
};

}  // namespace MonitorMessage

struct EventData {
    int32_t eventType = 0;
    std::string message;
};

// Topic ids of monitorTopicNames().
enum EMonitorTopic : uint32_t {
    kTopicMonitorSwitch = 0x90100,
    kTopicMonitorSwitchStatusReq = 0x90101,
    kTopicMonitorSwitchStatusReply = 0x90102,
    kTopicMonitorRecvOriginDataReq = 0x90103,
    kTopicMonitorRecvOriginDataReply = 0x90104,
    kTopicMonitorPipeline = 0x90105,
    kTopicMonitorBoardChange = 0x90106,
    kTopicMonitorInfoSaveParams = 0x90107,
    kTopicMonitorInfoLoadParams = 0x90108,
    kTopicMonitorInfoDevice = 0x90109,
};

// The fixed table id -> topic name, built once (thread-safe).
const std::map<uint32_t, std::string>& monitorTopicNames();
// The name of a topic id; empty for an id not in the table.
std::string monitorTopicName(uint32_t id);
