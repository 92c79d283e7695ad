#pragma once
// The device's hardware real-time clock "/dev/rtc0". Thread-safe.

namespace platform {

// Writes a UTC time (seconds since the epoch) to the RTC with RTC_SET_TIME.
// Prints "open rtc" / "ioctl set time" through perror on failure.
bool writeRtcDevice(long long utcSeconds);

}  // namespace platform
