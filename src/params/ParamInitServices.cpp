// The default start-up services: what lower layers offer is called, the
// rest (wired by upper layers) logs and returns.

#include "params/ParamInitServices.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Log.h"

#include "core/SerialPortManager.h"
#include "core/Timer1s.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "fpga/FpgaParamLink.h"
#include "params/ParamsServices.h"
#include "params/SaveProcessorParamThread.h"
#include "util/Network.h"

namespace {

void notWired(const char* what) { logging::info("{}: {} not attached, going on", "CParamInitWorker", what); }

class CDefaultParamInitServices : public IParamInitServices {
public:
    void initNetwork() override {
        initNetwork(1);
        tuneTcpSysctl();
    }
    // The groups are looked up by index when their frames are built, so one
    // deleted meanwhile is left out.
    void sendAllParamToFpga(const std::vector<COutputGroup*>&) override {
        m_groups = CFpgaParamLink::currentGroups();
        CFpgaParamLink::writeStartUp(m_groups);
    }
    void sendEnableScreen(const std::vector<COutputGroup*>&) override { CFpgaParamLink::enableScreens(m_groups); }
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
        CSaveProcessorParamThread* save = paramsServices().saveThread();
        if (save != nullptr) save->saveAllParam();
    }
    void setParamToFpga(const std::set<uint8_t>& ids) override {
        CFpgaParamLink::write(ids, CFpgaParamLink::currentGroups(), 0);
    }
    void updateStorageUsage() override { getDeviceSimulatorHelper()->getDeviceMonitoringInfo().updateStorageUsage(); }
    void addHttpApiInterface() override { notWired("monitoring HTTP API"); }
    void onInitDone() override { paramsServices().initDone(); }
    void pause(int ms) override { CFpgaParamLink::pause(std::chrono::milliseconds(ms)); }

private:
    CFpgaParamLink::GroupRefs m_groups;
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
