/*
 * Backs the topic table with one map, from which the name lookup reads, so both give the same
 * names for an id.
 */
#include "monitor/MonitorMessages.h"

const std::map<uint32_t, std::string>& monitorTopicNames() {
    // Built on the first call and constant afterwards, so the returned reference stays usable by
    // concurrent readers without a lock.
    static const std::map<uint32_t, std::string> names = {
        {kTopicMonitorSwitch, "MonitorSwitch"},
        {kTopicMonitorSwitchStatusReq, "MonitorSwitchStatusReq"},
        {kTopicMonitorSwitchStatusReply, "MonitorSwitchStatusReply"},
        {kTopicMonitorRecvOriginDataReq, "MonitorRecvOriginDataReq"},
        {kTopicMonitorRecvOriginDataReply, "MonitorRecvOriginDataReply"},
        {kTopicMonitorPipeline, "MonitorPipeline"},
        {kTopicMonitorBoardChange, "MonitorBoardChange"},
        {kTopicMonitorInfoSaveParams, "MonitorInfoSaveParams"},
        {kTopicMonitorInfoLoadParams, "MonitorInfoLoadParams"},
        {kTopicMonitorInfoDevice, "MonitorInfoDevice"},
    };
    return names;
}

std::string monitorTopicName(uint32_t id) {
    const auto& names = monitorTopicNames();
    auto it = names.find(id);
    // 0x90100 gives "MonitorSwitch"; 0x9010A, one past the last entry, gives an empty string.
    return it == names.end() ? std::string() : it->second;
}
