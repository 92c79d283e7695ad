#pragma once
// What the basic-information block (0x0060) reads from the device's
// interfaces and files (the bridge's flags, the SoC temperature), read at
// most once a second: hosts may read that block thousands of times a second
// on the loop, and the values change slowly. One per model (the model holds
// it, so every host's blocks share the device's readings). Main loop thread,
// as the model's blocks; its lock keeps a reading whole all the same.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/Locks.h"
#include "platform/SteadyClock.h"

class CDeviceSimulatorHelper;

class CDeviceReadings {
public:
    using Clock = std::chrono::steady_clock;

    // How old a reading may be before the next block reads the device again.
    static constexpr std::chrono::seconds kMaxAge{1};

    // Whether the bridge interface runs, and the SoC temperature as the block
    // carries it, each from a reading at most kMaxAge old.
    bool bridgeRunning();
    int32_t socTemperature(const CDeviceSimulatorHelper& model);

    // Reads of the device made so far (each interface query or file read counts one).
    uint64_t deviceReads() const;
    // Tests drive the readings' clock; forgets the readings.
    void setClock(SteadyClock clock);

private:
    struct SCached {
        bool valid = false;
        Clock::time_point readAt;
        int32_t value = 0;
    };
    // Under the mutex: the cached value, read again when older than kMaxAge
    // (or when the clock went back).
    int32_t cached(SCached& slot, const std::function<int32_t()>& read);

    mutable platform::Mutex m_mutex;  // guards everything below
    SteadyClock m_clock;
    SCached m_bridge;
    SCached m_temperature;
    uint64_t m_reads = 0;
};
