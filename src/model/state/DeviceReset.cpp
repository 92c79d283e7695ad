// Device-wide resets. Their model work is not attached yet: each logs what it
// was asked, so callers (factory reset, backup load, working mode) can be
// built and tested against the call.

#include <spdlog/spdlog.h>

#include "model/state/DeviceSimulatorHelper.h"

void CDeviceSimulatorHelper::resetDeviceParam(bool bSaveIp, bool bSaveLayout, bool bSaveEdid, bool bSaveUserInfo,
                                              bool bSaveImageLib) {
    spdlog::info("{}: bSaveIp={}, bSaveLayout={}, bSaveEdid={}, bSaveUserInfo={}, bSaveImageLib={}",
                 "resetDeviceParam", bSaveIp, bSaveLayout, bSaveEdid, bSaveUserInfo, bSaveImageLib);
}

void CDeviceSimulatorHelper::enterBypassModePretreated() { spdlog::info("enterBypassModePretreated"); }

void CDeviceSimulatorHelper::exitBypassModePretreated() { spdlog::info(" exitBypassModePretreated"); }
