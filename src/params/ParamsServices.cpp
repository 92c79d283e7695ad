#include "params/ParamsServices.h"

namespace {

class CUnwiredParamsServices : public IParamsServices {
public:
    void planNextAutoBackup() override { unwiredParamsServices().note("planNextAutoBackup"); }
    CSaveProcessorParamThread* saveThread() override {
        unwiredParamsServices().note("saveThread");
        return nullptr;
    }
    CParamBackUp* paramBackUp() override {
        unwiredParamsServices().note("paramBackUp");
        return nullptr;
    }
    void initDone() override { unwiredParamsServices().note("initDone"); }
    void publishMonitorLoadParams(const std::string&) override {
        unwiredParamsServices().note("publishMonitorLoadParams");
    }
};

}  // namespace

void IParamsServices::switchMonitoring(uint32_t) { unwiredParamsServices().note("switchMonitoring"); }
void IParamsServices::pauseRecvCapture(int) { unwiredParamsServices().note("pauseRecvCapture"); }

bool IParamsServices::quickFilePath(uint8_t, std::string&) {
    unwiredParamsServices().note("quickFilePath");
    return false;
}

void IParamsServices::registerQuickFile(uint8_t, const std::string&) {
    unwiredParamsServices().note("registerQuickFile");
}

namespace {

CUnwiredParamsServices& unwired() {
    static auto* services = new CUnwiredParamsServices();  // never destroyed: used until exit
    return *services;
}

service::CSlot<IParamsServices>& slot() {
    static auto* s = new service::CSlot<IParamsServices>(unwired());
    return *s;
}

}  // namespace

service::CUnwired& unwiredParamsServices() {
    static auto* log = new service::CUnwired("params");
    return *log;
}

void IParamsServices::exportImageLib(uint32_t, bool, const std::string&) {
    unwiredParamsServices().note("exportImageLib");
}
void IParamsServices::deleteImageLibBackUsage(uint32_t) { unwiredParamsServices().note("deleteImageLibBackUsage"); }
void IParamsServices::importImageLib() { unwiredParamsServices().note("importImageLib"); }

IParamsServices& paramsServices() { return slot().get(); }

IParamsServices* installParamsServices(IParamsServices* services) { return slot().install(services); }
