#include "commands/device/DeviceProbeCommands.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "commands/device/HostCommand.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "util/Network.h"

bool CHostToArmFrame000200::isReady() {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    return helper != nullptr && helper->isDeviceParamReady();
}

std::vector<FrameWrapperPtr> CHostToArmFrame999900::localProcess() {
    if (!m_frame) return {};
    return {makeAnswerOnRoute(*m_frame, kAnswer, sizeof(kAnswer), getClassName())};
}

std::vector<FrameWrapperPtr> CHostToArmFrame00eb00::localProcess() {
    if (!m_frame) return {};
    const SNetworkInfo stored = getDeviceSimulatorHelper()->getDeviceParam().getNetworkInfo();
    SNetworkState live{};
    getNetworkState(live, "br0");  // what it could not read stays 0

    uint8_t answer[kAnswerLen] = {};
    answer[0] = 0xEA;
    answer[2] = static_cast<uint8_t>(kAnswerLen);
    answer[4] = 1;
    answer[5] = 1;
    answer[6] = stored.nw_bdhcp;
    answer[7] = static_cast<uint8_t>(stored.nw_port & 0xFF);
    answer[8] = static_cast<uint8_t>(stored.nw_port >> 8);
    std::memcpy(answer + 9, live.address, 4);
    std::memcpy(answer + 13, live.netmask, 4);
    std::memcpy(answer + 17, live.broadcast, 4);
    answer[21] = 1;
    answer[22] = 2;
    answer[23] = kProductType;

    spdlog::info("{}", getClassName());
    logFrameDump(answer, sizeof(answer));
    return {makeAnswerOnRoute(*m_frame, answer, sizeof(answer), getClassName())};
}
