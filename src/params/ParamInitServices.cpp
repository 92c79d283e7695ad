// The default start-up services: what lower layers offer is called, the
// rest (wired by upper layers) logs and returns.

#include "params/ParamInitServices.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/AppContext.h"
#include "core/BackgroundThreads.h"
#include "core/SerialPortManager.h"
#include "core/Timer1s.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/SaveProcessorParamThread.h"
#include "util/Network.h"

namespace {

void notWired(const char* what) { spdlog::info("{}: {} not attached, going on", "CParamInitWorker", what); }

class CDefaultParamInitServices : public IParamInitServices {
public:
    void initNetwork() override {
        initNetwork(1);
        tuneTcpSysctl();
    }
    void sendAllParamToFpga(const std::vector<COutputGroup*>&) override { notWired("FPGA start-up write"); }
    void sendEnableScreen(const std::vector<COutputGroup*>&) override { notWired("screen enable"); }
    bool postOsdRedraw(CEventCreator*) override {
        notWired("OSD redraw");
        return false;
    }
    void sendBackgroundImages(const std::vector<COutputGroup*>&) override { notWired("background images"); }
    void loadRcvFileInDevice() override { notWired("receiving-card files"); }
    void startTimer1s() override { getTimer1s().start(); }
    void startUDiskWatcher() override { notWired("USB-disk watcher"); }
    void answerSTM32(int port, uint8_t value) override { getSerialPortManager()->answerSTM32(port, value); }
    void saveAllParam() override {
        CBackgroundThreads* threads = getAppContext()->getBackgroundThreads();
        CSaveProcessorParamThread* save = threads != nullptr ? threads->getSaveProcessorParamThread() : nullptr;
        if (save != nullptr) save->saveAllParam();
    }
    void setParamToFpga(const std::set<uint8_t>&) override { notWired("parameter blocks"); }
    void updateStorageUsage() override { getDeviceSimulatorHelper()->getDeviceMonitoringInfo().updateStorageUsage(); }
    void addHttpApiInterface() override { notWired("monitoring HTTP API"); }
    void onInitDone() override {
        CBackgroundThreads* threads = getAppContext()->getBackgroundThreads();
        if (threads != nullptr) threads->onInitDone();
    }
    void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    static void initNetwork(int delay) { ::initNetwork(delay); }
};

std::mutex g_mutex;
std::shared_ptr<IParamInitServices> g_services;

}  // namespace

std::shared_ptr<IParamInitServices> getParamInitServices() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_services) g_services = std::make_shared<CDefaultParamInitServices>();
    return g_services;
}

void setParamInitServices(std::shared_ptr<IParamInitServices> services) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_services = std::move(services);
}
