#pragma once
// Reads the local time and sets the system clock and the hardware real-time
// clock when a host sets the device's date and time. Stateless; thread-safe.
// On a development machine the clocks are never changed: the platform layer
// only records the request.

#include <ctime>

class CRTCAndSystemTime {
public:
    CRTCAndSystemTime() = default;
    ~CRTCAndSystemTime() = default;

    // The broken-down local time of the current second.
    struct tm getLocalTime() const;
    // Sets the system clock to the given local time (microseconds 0).
    // Returns the result of the clock call: 0 on success, -1 on failure.
    int SetCSTTime(struct tm& localTime) const;
    // Converts the given local time to UTC, writes the UTC fields back into
    // the record and sets the hardware clock to it.
    void SetRTCTime(struct tm& localTime) const;
};
