#include "jobs/JobLinks.h"

#include "platform/Log.h"

#include "jobs/ProcessJobServices.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/JobsModelView.h"
#include "params/ParamsServices.h"

IJobsModelView& SJobLinks::deviceModel() const {
    // A job built without the model changes an empty one, never the device's.
    return handedJobsModelView(model, "device job");
}

IParamsServices& SJobLinks::paramsUpward() const {
    return handedParamsServices(params);
}

IModelServices& SJobLinks::modelEffects() const { return handedModelServices(effects); }

IProcessJobServices& SJobLinks::processJobUpward() const { return handedProcessJobServices(processJobs); }
