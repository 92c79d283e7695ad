#include "media/MediaLinks.h"

#include "platform/Log.h"

#include "model/state/DeviceSimulatorHelper.h"

CDeviceSimulatorHelper& SMediaLinks::deviceModel() const {
    if (model != nullptr) return *model;
    // A job built without the model changes an empty one, never the device's.
    static CDeviceSimulatorHelper blank;
    logging::error("media job: no model handed in, a blank one is used");
    return blank;
}
