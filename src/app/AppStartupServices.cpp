// The start-up initialisation's services and the post-change saves and FPGA
// writes of the composition root (see app/AppServices.h).

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "core/mainloop/Libevent.h"
#include "core/loop/LoopDoor.h"
#include "core/links/SerialPortManager.h"
#include "core/system/Timer1s.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/PictureFrames.h"
#include "media/OsdHandle.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "monitor/CommManager.h"
#include "monitor/MonitorManager.h"
#include "params/save/SaveProcessorParamThread.h"
#include "platform/Platform.h"
#include "upgrade/DetectUDiskThread.h"
#include "upgrade/UpgradeFiles.h"
#include "util/Network.h"


// ---- start-up initialisation ----

void CAppServices::initNetwork() {
    ::initNetwork(this, 1);
    tuneTcpSysctl();
    // The device search answers with the stored port, which hosts then
    // connect to; when 9999 was taken the host server listens on another
    // one. Checked on the loop, which owns both the model and the server.
    m_loop.post([model = &m_context.model(), server = &m_context.loop()] {
        const int stored = model->getDeviceParam().getNetworkInfo().nw_port;
        const int bound = server->tcpPort();
        if (stored != bound) {
            logging::warn("the device search answers with the stored network port {}, but the host server "
                          "listens on TCP port {}",
                          stored, bound);
        }
    });
}

// The groups are looked up by index when their frames are built, so one
// deleted meanwhile is left out.
void CAppServices::sendAllParamToFpga(const std::vector<COutputGroup*>&) {
    m_startupGroups = m_driver.currentGroups();
    m_driver.writeStartUp(m_startupGroups);
}

void CAppServices::sendEnableScreen(const std::vector<COutputGroup*>&) {
    m_driver.enableScreens(m_startupGroups);
}

// The start-up redraw of every stored OSD item; the creator is told when it
// has run.
bool CAppServices::postOsdRedraw(CJobCreator creator) {
    return runJob(std::make_shared<COsdHandle>(COsdHandle::kOpInitAll, creator));
}

// The stored background pictures, once at start-up and after a backup load,
// from the worker's thread: model reads and frame building run on the loop
// (here before a loop is bound; dropped once it has stopped), each picture
// is decoded and cut on the worker.
// The worker's group list is only a snapshot, so the loop's own list is used.
void CAppServices::sendBackgroundImages(const std::vector<COutputGroup*>& groups) {
    if (groups.empty()) return;
    CDeviceSimulatorHelper& model = m_context.model();
    const SScalerModel parts{model.boardTree(), model.getDeviceParam(), model.outputGroupList(), model.layerBackupMap()};
    CFpgaParamLink& driver = m_context.fpgaDriver();
    sendStoredBackgroundImages(driver.frameSender(), driver.batchNumbers(), parts, m_loop);
}

// Called by the start-up job: the folders are listed on its thread, the
// record is rebuilt on the loop.
void CAppServices::loadRcvFileInDevice() {
    const CRcvFileInfo::SDeviceListing listing = CRcvFileInfo::listDevice();
    CDeviceSimulatorHelper& model = m_context.model();
    m_loop.runModelWork(
        [&] { carryOutModelEffects(*this, model.getRcvFileInfo().loadRcvFileInDevice(listing).effects); });
}

void CAppServices::startTimer1s() { m_context.getTimer1s()->start(*this); }

void CAppServices::startUDiskWatcher() { m_context.getUDiskWatcher()->start(); }

void CAppServices::answerSTM32(int port, uint8_t value) { m_context.loop().serialLines().answerSTM32(port, value); }

// Called by the start-up job: the backup folder is read here, on the job's
// thread; the figures are set on the loop, which owns them and reads them for
// block 0x0089.
void CAppServices::updateStorageUsage() {
    const std::optional<uint64_t> backUpBytes = CDeviceMonitoringInfo::measureBackUpBytes();
    CDeviceSimulatorHelper& model = m_context.model();
    m_loop.runAndWait([&model, backUpBytes] {
        CDeviceMonitoringInfo& monitoring = model.getDeviceMonitoringInfo();
        monitoring.setBackUpStorageBytes(backUpBytes);
        monitoring.updateImageLibStorageUsage(model.getDeviceParam().getImageLibInfo());
    });
}

// The monitoring API's port: 8080; in development mode TAMRIK_HTTP_PORT may
// choose another, so that services run side by side.
int monitorHttpPort() {
    constexpr int kHttpPort = 8080;
    if (!platform::isDevelopmentMode()) return kHttpPort;
    const char* text = std::getenv("TAMRIK_HTTP_PORT");
    if (text == nullptr || *text == '\0') return kHttpPort;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) return kHttpPort;
    return static_cast<int>(port);
}

void CAppServices::addHttpApiInterface() {
    MonitorManager* monitor = m_context.getMonitorManager();
    CommManager* comm = m_context.getCommManager();
    if (monitor == nullptr || comm == nullptr) {
        unwiredParamInitServiceDefaults().addHttpApiInterface();
        return;
    }
    HttpRouteMap getRoutes;
    HttpRouteMap postRoutes;
    monitor->getHttpGetInterfaces(getRoutes);
    monitor->getHttpPostInterfaces(postRoutes);
    for (auto& [path, handler] : getRoutes) {
        logging::info("addHttpApiInterface Get:{}", path);
        comm->addHttpRoute(0, path, handler);
    }
    for (auto& [path, handler] : postRoutes) {
        logging::info("addHttpApiInterface Post:{}", path);
        comm->addHttpRoute(1, path, handler);
    }
    comm->startHttp(monitorHttpPort());
    // The working mode is the model's: read on its thread.
    uint8_t mode = 0;
    auto readMode = [&mode, model = &m_context.model()] { mode = static_cast<uint8_t>((model->getDeviceParam().getMiscInfo() >> 16) & 0xFF); };
    if (!m_loop.runModelWork(readMode)) return;  // the loop has stopped: the service is ending
    if (mode != 2) monitor->monitorSwitchFun(0x101);
}

void CAppServices::onInitDone() { initDone(); }

void CAppServices::pause(int ms) { m_driver.pause(std::chrono::milliseconds(ms)); }

// ---- saves ----

void CAppServices::saveAllParam() { requestSave({ESaveKind::All}); }

bool CAppServices::requestSave(const SSaveRequest& request) {
    // Before the save thread exists (or after it is gone) the request goes
    // to the unwired default, logged and counted.
    if (CSaveProcessorParamThread* thread = saveThreadOrNull()) return thread->requestSave(request);
    return unwiredSaveRequestDefaults().requestSave(request);
}

// ---- process-information jobs ----

bool CAppServices::isSameFile(const std::string& first, const std::string& second) {
    return CUpgradeFiles::compareFiles(first, second);
}

void CAppServices::parseUpgradeFile(const std::string& path) {
    m_context.getUpgradeFiles()->parseUpgradeFile(path);
}

void CAppServices::waitUDiskAtStartup() { m_context.getUDiskWatcher()->waitUDiskAtStartup(); }

bool CAppServices::shuttingDown() { return m_context.isShuttingDown(); }
