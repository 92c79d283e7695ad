/*
 * Supplies the shared fallback for the parameter services and the questions asked of the save and
 * backup threads, each with an answer for a thread that does not exist yet.
 */
#include "params/ParamsServices.h"

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/backup/ParamBackUp.h"
#include "params/save/SaveProcessorParamThread.h"
#include "params/save/SaveRequest.h"

service::CUnwired& unwiredParamsServices() {
    static auto* log = new service::CUnwired("params");
    return *log;
}

CUnwiredParamsServices& unwiredParamsServiceDefaults() {
    static auto* services = new CUnwiredParamsServices();  // never destroyed: used until exit
    return *services;
}

// Must return a reference, so unlike the pointer getters it cannot answer null.
CDeviceSimulatorHelper& CUnwiredParamsServices::fpgaReportModel() {
    note("fpgaReportModel");
    return handedModel(nullptr, "FPGA report");
}

CDeviceSimulator& IParamsServices::fpgaReportTree() { return fpgaReportModel().boardTree(); }

CPassThroughGate& IParamsServices::fpgaReportRcvCardGate() { return fpgaReportModel().rcvCardGate(); }

bool storedSettingsHeld(IParamsServices& services) {
    const CSaveProcessorParamThread* thread = services.saveThread();
    return thread != nullptr && thread->savesHeld();
}

bool imageLibLoadSkipped(const CParamBackUp* backUp) {
    return backUp == nullptr || backUp->getSkipImageLibLoad() != 0;
}

// With a save thread the result tells whether the package was written; without one, true means
// only that the request was passed on.
bool saveAllParamNow(IParamsServices& services, ISaveRequests& saves) {
    if (CSaveProcessorParamThread* thread = services.saveThread()) return thread->saveAllParamNow();
    saves.requestSave({ESaveKind::All});
    return true;
}

IParamsServices& handedParamsServices(IParamsServices* handed) {
    return handed != nullptr ? *handed : unwiredParamsServiceDefaults();
}
