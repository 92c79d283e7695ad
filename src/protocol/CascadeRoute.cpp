#include "protocol/CascadeRoute.h"

#include <cstring>
#include <mutex>

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

struct State {
    std::mutex mutex;
    std::function<void(const SCascadeReplyTarget&)> store;
    std::function<SCascadeReplyTarget()> load;
    std::function<bool()> downstream;
};

State& state() {
    static State s;
    return s;
}


// The device model's record of the cascade reply target.
void storeInModel(const SCascadeReplyTarget& target) {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    if (helper == nullptr) return;
    SFrameRouteHead route;
    std::memcpy(&route.fd, target.routeHead.data(), sizeof(route.fd));
    std::memcpy(route.peer, target.routeHead.data() + sizeof(route.fd), sizeof(route.peer));
    helper->setCascadeReplyTarget(target.channelType, route);
}

SCascadeReplyTarget loadFromModel() {
    SCascadeReplyTarget target;
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    if (helper == nullptr) return target;
    SFrameRouteHead route;
    helper->getCascadeReplyTarget(target.channelType, route);
    std::memcpy(target.routeHead.data(), &route.fd, sizeof(route.fd));
    std::memcpy(target.routeHead.data() + sizeof(route.fd), route.peer, sizeof(route.peer));
    target.valid = target.channelType != -1;
    return target;
}

// Bit 6 of the device status flags: a downstream cascade link is present.
bool modelHasDownstreamLink() {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    return helper != nullptr && (helper->getDeviceParam().getStatusFlags() & (1u << 6)) != 0;
}

}  // namespace

namespace cascade {

void storeReplyTarget(const SCascadeReplyTarget& target) {
    std::function<void(const SCascadeReplyTarget&)> store;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        store = s.store;
    }
    if (store) store(target);
    else storeInModel(target);
}

SCascadeReplyTarget replyTarget() {
    std::function<SCascadeReplyTarget()> load;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        load = s.load;
    }
    return load ? load() : loadFromModel();
}

bool hasDownstreamLink() {
    std::function<bool()> query;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        query = s.downstream;
    }
    return query ? query() : modelHasDownstreamLink();
}

void setReplyTargetHooks(std::function<void(const SCascadeReplyTarget&)> store,
                         std::function<SCascadeReplyTarget()> load) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store = std::move(store);
    s.load = std::move(load);
}

void setDownstreamLinkQuery(std::function<bool()> query) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.downstream = std::move(query);
}

void resetHooks() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.store = nullptr;
    s.load = nullptr;
    s.downstream = nullptr;
}

}  // namespace cascade
