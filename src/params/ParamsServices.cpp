#include "params/ParamsServices.h"

namespace {

class CUnwiredParamsServices : public IParamsServices {
public:
    void planNextAutoBackup() override { unwiredParamsServices().note("planNextAutoBackup"); }
    CSaveProcessorParamThread* saveThread() override {
        unwiredParamsServices().note("saveThread");
        return nullptr;
    }
    void initDone() override { unwiredParamsServices().note("initDone"); }
};

CUnwiredParamsServices& unwired() {
    static CUnwiredParamsServices services;
    return services;
}

service::CSlot<IParamsServices>& slot() {
    static service::CSlot<IParamsServices> s(unwired());
    return s;
}

}  // namespace

service::CUnwired& unwiredParamsServices() {
    static service::CUnwired log("params");
    return log;
}

IParamsServices& paramsServices() { return slot().get(); }

IParamsServices* installParamsServices(IParamsServices* services) { return slot().install(services); }
