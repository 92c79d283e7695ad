#include "media/MediaLinks.h"

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"

CDeviceSimulatorHelper& SMediaLinks::deviceModel() const {
    // A job built without the model changes an empty one, never the device's.
    return handedModel(model, "media job");
}

IModelServices& SMediaLinks::modelEffects() const { return handedModelServices(effects); }
