/*
 * Keeps one process-wide copy of two device readings and serves both public getters from it until
 * it reaches kMaxAge. Each getter takes the mutex and goes through cached(), which runs the read
 * under that lock, so callers arriving together wait for one read instead of each making their
 * own. Setting a new clock drops both values, because their times came from the old one.
 */
#include "protocol/datablocks/DeviceReadings.h"

#include "platform/Locks.h"

#include "model/state/DeviceSimulatorHelper.h"
#include "util/Network.h"

namespace devicereadings {
namespace {

struct SCached {
    bool valid = false;
    Clock::time_point readAt;
    int32_t value = 0;
};

struct SReadings {
    platform::Mutex mutex;  // guards everything below
    SteadyClock clock;
    SCached bridge;
    SCached temperature;
    uint64_t reads = 0;
};

SReadings& readings() {
    static SReadings instance;
    return instance;
}

// Under the mutex: the cached value, read again when older than kMaxAge
// (or when the clock went back).
int32_t cached(SReadings& r, SCached& slot, const std::function<int32_t()>& read) {
    // Taken before the read, so the age includes the time the read took. A value read at 10.0 s is
    // served at 10.9 s and read again at 11.0 s.
    const Clock::time_point now = r.clock.now();
    if (!slot.valid || now < slot.readAt || now - slot.readAt >= kMaxAge) {
        slot.value = read();
        slot.readAt = now;
        slot.valid = true;
        ++r.reads;
    }
    return slot.value;
}

int32_t readBridgeRunning() {
    SNetworkState state{};
    getNetworkState(state, "br0");  // fields it could not read stay 0
    return state.running & 0x01;
}

}  // namespace

bool bridgeRunning() {
    SReadings& r = readings();
    platform::LockGuard lock(r.mutex);
    return cached(r, r.bridge, &readBridgeRunning) != 0;
}

int32_t socTemperature(const CDeviceSimulatorHelper& model) {
    SReadings& r = readings();
    platform::LockGuard lock(r.mutex);
    return cached(r, r.temperature, [&model] { return model.getSocTemperature().first; });
}

uint64_t deviceReads() {
    SReadings& r = readings();
    platform::LockGuard lock(r.mutex);
    return r.reads;
}

void setClock(SteadyClock clock) {
    SReadings& r = readings();
    platform::LockGuard lock(r.mutex);
    r.clock = std::move(clock);
    r.bridge.valid = false;
    r.temperature.valid = false;
}

}  // namespace devicereadings
