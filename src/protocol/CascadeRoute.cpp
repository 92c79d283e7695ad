#include "protocol/CascadeRoute.h"

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace cascade {

// Bit 6 of the device status flags: a downstream cascade link is present.
bool hasDownstreamLink() {
    CDeviceSimulatorHelper* helper = getDeviceSimulatorHelper();
    return helper != nullptr && (helper->getDeviceParam().getStatusFlags() & (1u << 6)) != 0;
}

}  // namespace cascade
