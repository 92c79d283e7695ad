#include "protocol/CascadeRoute.h"

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// The device model's record of the cascade reply target.
void storeInModel(const SCascadeReplyTarget& target) {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    if (helper == nullptr) return;
    helper->setCascadeReplyTarget(target.channelType, target.route);
}

SCascadeReplyTarget loadFromModel() {
    SCascadeReplyTarget target;
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    if (helper == nullptr) return target;
    helper->getCascadeReplyTarget(target.channelType, target.route);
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

void storeReplyTarget(const SCascadeReplyTarget& target) { storeInModel(target); }

SCascadeReplyTarget replyTarget() { return loadFromModel(); }

bool hasDownstreamLink() { return modelHasDownstreamLink(); }

}  // namespace cascade
