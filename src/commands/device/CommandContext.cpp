#include "commands/device/CommandContext.h"

#include <atomic>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "core/CoreServices.h"
#include "core/Libevent.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "protocol/datablocks/ImageLibOpHandle.h"

namespace {

std::mutex g_unwiredMutex;
std::map<std::string, uint64_t> g_unwiredCalls;

// One warning per operation; every call counted.
void unwired(const char* operation) {
    std::lock_guard<std::mutex> lock(g_unwiredMutex);
    if (g_unwiredCalls[operation]++ == 0) spdlog::warn("command context: {} not wired", operation);
}

class CDefaultCommandContext : public ICommandContext {
public:
    CDeviceSimulator& boards() override { return *getDeviceSimulator(); }
    CDeviceSimulatorHelper& model() override { return *getDeviceSimulatorHelper(); }
    void writeFpgaParams(const std::set<uint32_t>&, const std::vector<uint8_t>&, uint32_t) override {
        unwired("writeFpgaParams");
    }
    void requestSave(ESaveKind) override { unwired("requestSave"); }
    void requestUpload(const std::vector<uint16_t>& blockCodes) override { modelServices().requestUpload(blockCodes); }
};

CDefaultCommandContext g_defaultContext;
std::atomic<ICommandContext*> g_context{nullptr};

}  // namespace

void ICommandContext::setCommunicationObject(bufferevent* bev, int object, bool activeUploadData,
                                             bool fromCurrentObject) {
    if (bev != nullptr) getLibevent()->setCommunicationObject(bev, object, activeUploadData, fromCurrentObject);
}

void ICommandContext::startImageLibUpdate() {
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{}, 0,
                                                   RouteHead{}, 1);
    if (!coreServices().runJob(job)) unwired("startImageLibUpdate");
}

ICommandContext& commandContext() {
    ICommandContext* context = g_context.load();
    return context != nullptr ? *context : g_defaultContext;
}

void setCommandContext(ICommandContext* context) { g_context.store(context); }

CScopedCommandContext::CScopedCommandContext(ICommandContext& context) : m_previous(g_context.exchange(&context)) {}

CScopedCommandContext::~CScopedCommandContext() { g_context.store(m_previous); }

uint64_t unwiredCommandCalls(const std::string& operation) {
    std::lock_guard<std::mutex> lock(g_unwiredMutex);
    auto it = g_unwiredCalls.find(operation);
    return it != g_unwiredCalls.end() ? it->second : 0;
}
