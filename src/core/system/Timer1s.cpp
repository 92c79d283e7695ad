#include "core/system/Timer1s.h"

#include <cstring>

#include "core/CoreServices.h"
#include "platform/Locks.h"

CTimer1s::CTimer1s(Clock clock) : CTimerThread("CTimerThread", std::move(clock)) {}

CTimer1s::~CTimer1s() {
    killTimer(m_timerId);
    // No tick may reach this object once its members start going away.
    stopThread();
    // Then the readings' threads; one that hangs is left behind.
    m_readings.stop();
}

void CTimer1s::setBridgeReader(BridgeReader reader) {
    platform::LockGuard lock(m_hookMutex);
    m_bridgeReader = std::move(reader);
}

void CTimer1s::start(ICoreServices& services) {
    m_services.store(&services);
    if (m_timerId.load() == 0) {
        m_timerId.store(startTimer(1000));
    } else {
        restartTimer(m_timerId.load(), 1000);
    }
}

void CTimer1s::nameThread() { CTimerThread::nameThread(); }

ICoreServices& CTimer1s::services() const {
    ICoreServices* services = m_services.load();
    return services != nullptr ? *services : unwiredCoreServiceDefaults();
}

void CTimer1s::timerEvent(int32_t timerId) {
    const int32_t own = m_timerId.load();
    if (timerId != own || own == 0) return;
    // The readings of this second are taken on their own threads; the
    // probes work on the last ones that came back.
    m_readings.request();
    services().runHealthProbes(m_readings.snapshot());
    checkBridgeState();
}

void CTimer1s::checkBridgeState() {
    BridgeReader reader;
    {
        platform::LockGuard lock(m_hookMutex);
        reader = m_bridgeReader;
    }
    SNetworkState state{};
    if (reader) {
        reader(state);
    } else {
        // A down interface leaves the record zeroed, which is a state too.
        (void)getNetworkState(state, "br0");
    }
    const uint8_t running = state.running & 1u;
    if (running != m_bridgeRunning) {
        m_bridgeRunning = running;
        services().requestUpload({.codes = {kDataBlockNetwork, kDataBlockProcessorBasicInfo}});
        return;
    }
    {
        platform::LockGuard lock(getNetworkStateCacheMutex());
        SNetworkState& cached = getNetworkStateCache()["br0"];  // zero-filled when new
        if (std::memcmp(&cached, &state, sizeof(state)) == 0) return;
        cached = state;
    }
    services().requestUpload({.codes = {kDataBlockNetwork}});
}
