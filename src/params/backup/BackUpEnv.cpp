/*
 * Gives backup jobs their clock, waits, local time and services by picking the member set in the
 * struct or, when that is empty, a fallback. Some fallbacks chain: waitForPeer goes through
 * sleepFor, and ready and wholeStateLane go through deviceModel, so setting one member can
 * redirect several methods. toLocal and fromLocal must branch on the same utcOffsetSeconds to stay
 * each other's inverse.
 */
#include "params/backup/BackUpEnv.h"

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/PresetCyclingPause.h"
#include "params/ParamInitServices.h"
#include "params/ParamsServices.h"
#include "params/save/SaveRequest.h"
#include "platform/Sleep.h"
#include "protocol/PostChangeServices.h"
#include "util/LocalTime.h"

int64_t SBackUpEnv::now() const {
    if (nowSeconds) return nowSeconds();
    return static_cast<int64_t>(::time(nullptr));
}

int64_t SBackUpEnv::steadyNow() const {
    if (steadySeconds) return steadySeconds();
    // Must come before the real steady clock: a hand-driven now() beside real elapsed time would
    // look like a clock change.
    if (nowSeconds) return nowSeconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SBackUpEnv::sleepFor(std::chrono::milliseconds wait) const {
    if (sleep) sleep(wait);
    else platform::sleepFor(wait);
}

void SBackUpEnv::waitForPeer(std::chrono::milliseconds wait) const {
    if (peerSleep) peerSleep(wait);
    else sleepFor(wait);
}

bool SBackUpEnv::ready() const {
    if (isReady) return isReady();
    return deviceModel().isDeviceParamReady();
}

std::tm SBackUpEnv::toLocal(int64_t seconds) const {
    std::tm out{};
    if (utcOffsetSeconds) {
        // The offset is added first and the sum read as UTC: seconds 0 with offset 3600 gives
        // 01:00 on 1 January 1970.
        const time_t shifted = static_cast<time_t>(seconds + *utcOffsetSeconds);
        gmtime_r(&shifted, &out);
    } else {
        const time_t t = static_cast<time_t>(seconds);
        localtime_r(&t, &out);
    }
    return out;
}

int64_t SBackUpEnv::fromLocal(std::tm local) const {
    if (utcOffsetSeconds) return static_cast<int64_t>(timegm(&local)) - *utcOffsetSeconds;
    // -1 has the conversion work out whether summer time applies; a flag left from another date
    // could shift the result by an hour.
    local.tm_isdst = -1;
    return static_cast<int64_t>(util::localMkTime(local));
}

ILoopDoor& SBackUpEnv::loopDoor() const { return handedLoopDoor(loop); }

CDeviceSimulatorHelper& SBackUpEnv::deviceModel() const {
    // A job built without the model changes an empty one, never the device's.
    return handedModel(model, "backup job");
}

CBasicData& SBackUpEnv::deviceRecord() const { return deviceModel().getDeviceParam(); }

CWholeStateLane& SBackUpEnv::wholeStateLane() const { return lane != nullptr ? *lane : deviceModel().wholeStateLane(); }

IUploadRequests& SBackUpEnv::uploadRequester() const {
    return handedUploadRequests(uploads);
}

IParamsServices& SBackUpEnv::paramsUpward() const {
    return handedParamsServices(params);
}

ISaveRequests& SBackUpEnv::saveRequester() const { return handedSaveRequests(saves); }

IParamInitServices& SBackUpEnv::initServices() const { return handedParamInitServices(init); }

IPresetCyclingPause& SBackUpEnv::presetCycling() const {
    return cycling != nullptr ? *cycling : unwiredPresetCyclingPause();
}
