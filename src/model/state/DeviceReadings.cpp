/*
 * Answers the bridge and temperature queries from two cached slots, refreshing a slot through its
 * reader function only when its value is missing, has reached the age limit or is stamped later
 * than the present clock. Both getters take the mutex before calling cached(), which takes no lock
 * itself.
 */
#include "model/state/DeviceReadings.h"

#include "core/loop/LoopAssert.h"

#include "model/state/DeviceSimulatorHelper.h"
#include "util/Network.h"

namespace {

int32_t readBridgeRunning() {
    SNetworkState state{};
    getNetworkState(state, "br0");  // fields it could not read stay 0
    return state.running & 0x01;
}

}  // namespace

int32_t CDeviceReadings::cached(SCached& slot, const std::function<int32_t()>& read) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const Clock::time_point now = m_clock.now();
    // A reading stamped at 10.0 s still serves at 10.9 s and is replaced at 11.0 s.
    if (!slot.valid || now < slot.readAt || now - slot.readAt >= kMaxAge) {
        slot.value = read();
        slot.readAt = now;
        slot.valid = true;
        ++m_reads;
    }
    return slot.value;
}

bool CDeviceReadings::bridgeRunning() {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_mutex);
    return cached(m_bridge, &readBridgeRunning) != 0;
}

int32_t CDeviceReadings::socTemperature(const CDeviceSimulatorHelper& model) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_mutex);
    return cached(m_temperature, [&model] { return model.getSocTemperature().first; });
}

uint64_t CDeviceReadings::deviceReads() const {
    platform::LockGuard lock(m_mutex);
    return m_reads;
}

void CDeviceReadings::setClock(SteadyClock clock) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_mutex);
    m_clock = std::move(clock);
    // Stamps taken from the old clock cannot be compared with the new one's times.
    m_bridge.valid = false;
    m_temperature.valid = false;
}
