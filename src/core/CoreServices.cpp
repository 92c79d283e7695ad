#include "core/CoreServices.h"

namespace {

class CUnwiredCoreServices : public ICoreServices {
public:
    void routeFrame(const FrameWrapperPtr&) override { note("routeFrame"); }
    void sendRawFrame(const FrameWrapperPtr&) override { note("sendRawFrame"); }
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>&) override { note("sendOutputFrame"); }
    void forgetRoute(const _stFrameWrapper&) override { note("forgetRoute"); }
    void startBackgroundThreads() override { note("startBackgroundThreads"); }
    void runStartupJob() override { note("runStartupJob"); }
    bool runJob(const std::shared_ptr<CBaseEvent>&) override {
        note("runJob");
        return false;
    }
    void boardDetectTick() override { note("boardDetectTick"); }
    bool serialIOLocked() override {
        note("serialIOLocked");
        return false;
    }
    bool cascadeReplyTarget(_stFrameWrapper&) override {
        note("cascadeReplyTarget");
        return false;
    }
    void runHealthProbes() override { note("runHealthProbes"); }
    void uploadBlocks(const std::vector<uint16_t>&) override { note("uploadBlocks"); }

private:
    static void note(const char* operation) { unwiredCoreServices().note(operation); }
};

service::CSlot<ICoreServices>& slot() {
    static auto* s = new service::CSlot<ICoreServices>(unwiredCoreServiceDefaults());  // never destroyed: used until exit
    return *s;
}

}  // namespace

std::vector<SCyclingGroupInfo> ICoreServices::presetCyclingGroups() {
    unwiredCoreServices().note("presetCyclingGroups");
    return {};
}

SCyclingStepResult ICoreServices::presetCyclingLoad(const SCyclingStepRequest&) {
    unwiredCoreServices().note("presetCyclingLoad");
    return {};
}

void ICoreServices::presetCyclingFinish(const SCyclingStepRequest&, const SCyclingStepResult&) {
    unwiredCoreServices().note("presetCyclingFinish");
}

service::CUnwired& unwiredCoreServices() {
    static auto* log = new service::CUnwired("core");
    return *log;
}

ICoreServices& unwiredCoreServiceDefaults() {
    static auto* services = new CUnwiredCoreServices();  // never destroyed: used until exit
    return *services;
}

ICoreServices& coreServices() { return slot().get(); }

ICoreServices* installCoreServices(ICoreServices* services) { return slot().install(services); }
