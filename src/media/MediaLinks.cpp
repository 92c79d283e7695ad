#include "media/MediaLinks.h"

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/MediaModelView.h"

IMediaModelView& SMediaLinks::mediaModel() const {
    // A job built without the model changes an empty one, never the device's.
    return handedMediaModelView(model, "media job");
}

IModelServices& SMediaLinks::modelEffects() const { return handedModelServices(effects); }
