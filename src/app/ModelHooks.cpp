/*
 * Ties the model's helper to the one-second timer and to the cascade routing. The helper is
 * fetched once and captured by the lambdas, so it must be installed before this runs and must
 * outlive the hooks.
 */
#include "app/ModelHooks.h"

#include <cstring>

#include "core/Timer1s.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/CascadeRoute.h"

void installModelHooks() {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();

    getTimer1s().setHooks(runDeviceHealthProbes, nullptr, nullptr);

    cascade::setReplyTargetHooks(
        [helper](const SCascadeReplyTarget& target) {
            SFrameRouteHead route;
            std::memcpy(&route, target.routeHead.data(), sizeof(route));
            helper->setCascadeReplyTarget(target.channelType, route);
        },
        [helper]() {
            SCascadeReplyTarget target;
            SFrameRouteHead route;
            helper->getCascadeReplyTarget(target.channelType, route);
            std::memcpy(target.routeHead.data(), &route, sizeof(route));
            // Channel type -1 marks "no target": valid becomes false, and the link hook then
            // declines the wrapper.
            target.valid = target.channelType != -1;
            return target;
        });
    // Bit 6 of the status flags: the downstream cascade USB link is connected.
    cascade::setDownstreamLinkQuery(
        [helper] { return (helper->getDeviceParam().getStatusFlags() & (1u << 6)) != 0; });
}
