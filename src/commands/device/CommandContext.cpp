/*
 * Supplies the context through which commands reach the model, the services and the backup thread.
 * commandContext() returns the installed context or, when there is none, the default one kept
 * here. The default forwards its calls to the process-wide services, looked up at the time of each
 * call. An operation that finds no service behind it is counted by name under a mutex, and
 * unwiredCommandCalls() reads that count back.
 */
#include "commands/device/CommandContext.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/Log.h"

#include "core/CoreServices.h"
#include "core/Libevent.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "params/ParamBackUp.h"
#include "params/ParamsServices.h"
#include "protocol/PostChangeServices.h"
#include "media/ImageLibOpHandle.h"
#include "util/Network.h"

namespace {

// Guards g_unwiredCalls, for the counting as well as for the reading.
std::mutex g_unwiredMutex;
std::map<std::string, uint64_t> g_unwiredCalls;

// One warning per operation; every call counted.
void unwired(const char* operation) {
    std::lock_guard<std::mutex> lock(g_unwiredMutex);
    // A new name starts at 0 and the increment yields the old value, so the first call logs and
    // later ones only count.
    if (g_unwiredCalls[operation]++ == 0) logging::warn("command context: {} not wired", operation);
}

// The backup thread the persistence service holds; without one every
// request is refused as busy would be.
class CParamBackUpRequests : public IBackUpRequests {
public:
    bool isJobBusy() override {
        CParamBackUp* b = thread("isJobBusy");
        return b == nullptr || b->isJobBusy();
    }
    void setReplyTarget(uint16_t requestId, const _stFrameWrapper& request) override {
        // With no thread the setters drop their value and count the call; the caller learns of it
        // from the request that follows, which returns false.
        if (CParamBackUp* b = thread("setReplyTarget")) b->setReplyTarget(requestId, request);
    }
    void setSkipImageLibLoad(int32_t skip) override {
        if (CParamBackUp* b = thread("setSkipImageLibLoad")) b->setSkipImageLibLoad(skip);
    }
    void updateNextAutoBackUpTime() override {
        if (CParamBackUp* b = thread("updateNextAutoBackUpTime")) b->updateNextAutoBackUpTime();
    }
    bool requestManualBackUp(int32_t type, const std::string& name) override {
        CParamBackUp* b = thread("requestManualBackUp");
        return b != nullptr && b->requestManualBackUp(type, name);
    }
    bool requestBackUpFileJob(int32_t type, uint64_t value) override {
        CParamBackUp* b = thread("requestBackUpFileJob");
        return b != nullptr && b->requestBackUpFileJob(type, value);
    }
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) override {
        CParamBackUp* b = thread("requestRenameBackUp");
        return b != nullptr && b->requestRenameBackUp(type, value, name);
    }
    bool requestDeleteBackUp(int32_t type, uint64_t value) override {
        CParamBackUp* b = thread("requestDeleteBackUp");
        return b != nullptr && b->requestDeleteBackUp(type, value);
    }

private:
    // Looked up on each call and not kept, so a thread that is installed or removed later is
    // noticed. The pointer is not owned.
    static CParamBackUp* thread(const char* operation) {
        CParamBackUp* b = paramsServices().paramBackUp();
        if (b == nullptr) unwired(operation);
        return b;
    }
};

// Holds no state of its own, so one object serves all contexts that keep the default backUp().
CParamBackUpRequests g_backUpRequests;

class CDefaultCommandContext : public ICommandContext {
public:
    CDeviceSimulator& boards() override { return *getDeviceSimulator(); }
    CDeviceSimulatorHelper& model() override { return *getDeviceSimulatorHelper(); }
    // Groups named by index; an index no group has is skipped.
    void writeFpgaParams(const std::set<uint32_t>& ids, const std::vector<uint8_t>& groups, uint32_t flags) override {
        OGParamIdSet blocks;
        for (uint32_t id : ids) {
            // Block ids are one byte wide. Without this test the cast would turn 0x101 into 0x01
            // and write a different block.
            if (id <= 0xFF) blocks.insert(static_cast<uint8_t>(id));
        }
        std::vector<COutputGroup*> targets;
        for (uint8_t index : groups) {
            if (COutputGroup* group = model().getOutputGroup(index)) targets.push_back(group);
        }
        // Called even when no id or group was left after the filtering above.
        fpgaParamWrites().writeFpgaParams(blocks, targets, flags);
    }
    void requestSave(ESaveKind) override { unwired("requestSave"); }
    void requestUpload(const std::vector<uint16_t>& blockCodes) override {
        modelServices().requestUpload({.codes = blockCodes});
    }
};

CDefaultCommandContext g_defaultContext;
// Null stands for the default context. The pointer is not owned, so an installed context must
// outlive its time here.
std::atomic<ICommandContext*> g_context{nullptr};

}  // namespace

void ICommandContext::setCommunicationObject(bufferevent* bev, int object, bool activeUploadData,
                                             bool fromCurrentObject) {
    if (bev != nullptr) getLibevent()->setCommunicationObject(bev, object, activeUploadData, fromCurrentObject);
}

void ICommandContext::startImageLibUpdate() {
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{}, 0,
                                                   RouteHead{}, 1);
    // A job that is not taken is counted like an operation without a service, as this method has
    // no result to report it with.
    if (!coreServices().runJob(job)) unwired("startImageLibUpdate");
}

bool ICommandContext::runJob(const std::shared_ptr<CBaseEvent>& job) { return coreServices().runJob(job); }

// The leading :: in the body picks the free function. Without it the name would find this method,
// which would call itself without end.
void ICommandContext::applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName) {
    ::applyNetworkSetting(info, interfaceName);
}

IBackUpRequests& ICommandContext::backUp() { return g_backUpRequests; }

int32_t ICommandContext::manualBackUpFileCount() {
    return model().getDeviceMonitoringInfo().getManualBackUpFileCount();
}

// The usage is refreshed before it is read; otherwise the figure would be as old as the last
// refresh. Each call pays for that refresh.
uint32_t ICommandContext::backUpRemainSize() {
    CDeviceMonitoringInfo& monitoring = model().getDeviceMonitoringInfo();
    monitoring.updateBackUpStorageUsage();
    return monitoring.getBackUpRemainSize();
}

void ICommandContext::switchMonitoring(uint32_t value) { paramsServices().switchMonitoring(value); }

// The image-library peer's requests are not attached yet.
void ICommandContext::clearImageLib() { unwired("clearImageLib"); }

void ICommandContext::deleteImageLibBackUsage(uint32_t) { unwired("deleteImageLibBackUsage"); }

// The pointer is loaded once and that copy is both tested and used, so a change in between cannot
// lead to a null reference.
ICommandContext& commandContext() {
    ICommandContext* context = g_context.load();
    return context != nullptr ? *context : g_defaultContext;
}

void setCommandContext(ICommandContext* context) { g_context.store(context); }

// The exchange installs the new context and fetches the old one in a single step. Nested scopes
// must end in reverse order, each putting back what it found; a null found here brings the default
// back.
CScopedCommandContext::CScopedCommandContext(ICommandContext& context) : m_previous(g_context.exchange(&context)) {}

CScopedCommandContext::~CScopedCommandContext() { g_context.store(m_previous); }

uint64_t unwiredCommandCalls(const std::string& operation) {
    std::lock_guard<std::mutex> lock(g_unwiredMutex);
    // Searched with find, so that asking about an operation never called adds no entry and gives
    // 0.
    auto it = g_unwiredCalls.find(operation);
    return it != g_unwiredCalls.end() ? it->second : 0;
}
