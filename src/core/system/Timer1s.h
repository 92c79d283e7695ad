#pragma once
// The one-second housekeeping: a timer thread with one 1000 ms timer whose
// handler asks for the device-health readings (core/system/HealthReadings.h),
// runs the health probes on the last ones and watches the bridge interface
// "br0", pushing the network data blocks to every host when it changes.
//
// Threads: timerEvent and everything it calls run on the timer thread. The
// health probes and the pushes go through the core services its starter
// hands it (the composition root, which applies the probes' results on the
// loop). The "br0" entry of the network state cache is written here under
// the cache's own mutex.

#include <atomic>
#include <cstdint>
#include <functional>
#include "platform/Locks.h"
#include <vector>

#include "core/system/HealthReadings.h"
#include "core/threads/TimerThread.h"
#include "util/Network.h"

class ICoreServices;

class CTimer1s : public CTimerThread {
public:
    static constexpr uint16_t kDataBlockProcessorBasicInfo = 96;
    static constexpr uint16_t kDataBlockNetwork = 97;

    // Reads the state of "br0" into a zeroed record; getNetworkState when none is set.
    using BridgeReader = std::function<void(SNetworkState& state)>;

    explicit CTimer1s(Clock clock = nullptr);
    ~CTimer1s() override;

    // Tests read a bridge of their own; null restores getNetworkState.
    void setBridgeReader(BridgeReader reader);

    // Starts the 1000 ms timer, or restarts it when it already exists; its
    // probes and pushes go to `services` (until then: the unwired default).
    void start(ICoreServices& services);
    int32_t timerId() const { return m_timerId; }

    // Public so that the housekeeping can be driven tick by tick in tests.
    void timerEvent(int32_t timerId) override;
    void checkBridgeState();

protected:
    void nameThread() override;

private:
    ICoreServices& services() const;

    platform::Mutex m_hookMutex;
    BridgeReader m_bridgeReader;
    // Written by start() on any thread, read by the timer thread.
    std::atomic<int32_t> m_timerId{0};
    std::atomic<ICoreServices*> m_services{nullptr};
    uint8_t m_bridgeRunning = 0;
    CHealthReadings m_readings;
};
