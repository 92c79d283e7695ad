/*
 * Turns a UTC second count into calendar fields and sets the kernel's clock device with them,
 * returning false at the first step that fails.
 */
#include "platform/RtcDevice.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace platform {

bool writeRtcDevice(long long utcSeconds) {
    const time_t seconds = static_cast<time_t>(utcSeconds);
    struct tm utc {};
    if (gmtime_r(&seconds, &utc) == nullptr) return false;
    struct rtc_time rtc {};
    rtc.tm_sec = utc.tm_sec;
    rtc.tm_min = utc.tm_min;
    rtc.tm_hour = utc.tm_hour;
    rtc.tm_mday = utc.tm_mday;
    // Both structs count months from 0 and years from 1900, so January 2024 is copied as 0 and
    // 124.
    rtc.tm_mon = utc.tm_mon;
    rtc.tm_year = utc.tm_year;
    rtc.tm_wday = utc.tm_wday;
    rtc.tm_yday = utc.tm_yday;
    rtc.tm_isdst = 0;
    const int fd = ::open("/dev/rtc0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open rtc");
        return false;
    }
    const bool ok = ::ioctl(fd, RTC_SET_TIME, &rtc) == 0;
    if (!ok) std::perror("ioctl set time");
    ::close(fd);
    return ok;
}

}  // namespace platform
