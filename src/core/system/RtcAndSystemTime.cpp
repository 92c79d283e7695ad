/*
 * Turns local broken-down time into epoch seconds and hands those to the platform layer's clock
 * setters. SetRTCTime() overwrites its argument with UTC, so a caller setting both clocks from one
 * record has to call SetCSTTime() first.
 */
#include "core/system/RtcAndSystemTime.h"

#include <cstdio>

#include "platform/Log.h"

#include "platform/Platform.h"
#include "util/LocalTime.h"

struct tm CRTCAndSystemTime::getLocalTime() const {
    struct tm result {};
    const time_t now = std::time(nullptr);
    localtime_r(&now, &result);
    return result;
}

int CRTCAndSystemTime::SetCSTTime(struct tm& localTime) const {
    struct tm copy = localTime;
    const time_t seconds = util::localMkTime(copy);
    // A failed conversion returns -1 without touching the clock.
    const int ret = (seconds == static_cast<time_t>(-1)) ? -1
                    : platform::setSystemClock(static_cast<long long>(seconds)) ? 0
                                                                                 : -1;
    logging::debug("CRTCAndSystemTime/SetCSTTime ret = {}", ret);
    return ret;
}

void CRTCAndSystemTime::SetRTCTime(struct tm& localTime) const {
    struct tm copy = localTime;
    const time_t seconds = util::localMkTime(copy);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    // Written back before the clock is set, so the caller's record holds UTC even when that fails.
    localTime = utc;
    if (!platform::setHardwareClock(static_cast<long long>(seconds))) {
        // The platform layer has already said why (open or ioctl).
        logging::warn("CRTCAndSystemTime/SetRTCTime hardware clock not set");
    }
}
