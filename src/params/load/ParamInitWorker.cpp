#include "params/load/ParamInitWorker.h"

#include <system_error>

#include <chrono>

#include "platform/Log.h"
#include "platform/WorkStop.h"

#include "core/loop/LoopDoor.h"
#include "core/workers/WholeStateLane.h"
#include "fpga/FpgaParamIds.h"
#include "model/ModelServices.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/state/ResourceUsage.h"
#include "model/board/VideoSource.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamInitServices.h"
#include "params/ParamsServices.h"
#include "params/save/SaveProcessorParamThread.h"
#include "protocol/PostChangeServices.h"

namespace {

// The main board's own inputs (videos 4 and 5 of its input part), added
// once to the model's board tree; model thread. They are there before the load,
// so that their stored settings have ports to go to.
std::vector<CInputPortSimulator*> mainBoardInputsOnTree(CDeviceSimulator& tree) {
    std::vector<CInputPortSimulator*> ports;
    CInputBoardSimulator* board = tree.getInputBoardSimulator(16, 0x18, true);
    if (board == nullptr) return ports;
    const struct {
        uint8_t videoType;
        uint8_t videoIdx;
        uint8_t portIndex;
    } inputs[] = {{0x40, 4, 5}, {0x41, 5, 6}};
    for (const auto& in : inputs) {
        CInputPortSimulator* port = board->getInputPort(in.videoIdx);
        ports.push_back(port != nullptr ? port : board->addInputPort(in.videoType, in.videoIdx, in.portIndex));
    }
    return ports;
}

}  // namespace

CParamInitWorker::CParamInitWorker(CDeviceSimulatorHelper& model, CWholeStateLane& lane, ILoopDoor* loop,
                                   IUploadRequests* uploads, IParamsServices* params, IParamInitServices* init,
                                   IModelServices* effects)
    : m_model(model),
      m_lane(lane),
      m_loop(loop),
      m_uploads(uploads),
      m_params(params),
      m_init(init),
      m_effects(effects) {}

ILoopDoor& CParamInitWorker::loopDoor() const { return handedLoopDoor(m_loop); }
CParamInitWorker::~CParamInitWorker() = default;

std::vector<COutputGroup*> CParamInitWorker::outputGroups() {
    std::vector<COutputGroup*> groups;
    loopDoor().runAndWait([&] { groups = m_model.getOutputGroups(); });
    return groups;
}

bool CParamInitWorker::loadPackages(std::string& heldBack, int* heldError, bool retrying) {
    CLoadAllParam loader(m_model, m_loop, m_params, m_effects);
    loader.setPackageDir(m_packageDir);
    loader.setUnpackDir(m_unpackDir);
    loader.setSaveThread(m_saveThread);
    loader.setInitServices(m_init);
    loader.setRetrying(retrying);
    const bool loaded = loader.powerOnLoadParam();
    heldBack = loader.heldBackPackage();
    if (heldError != nullptr) *heldError = loader.heldBackError();
    return loaded;
}

bool CParamInitWorker::completeModel(bool loaded) {
    return loopDoor().runAndWait([&] {
        if (!loaded) {
            m_model.initDoubleCanvasGroups();
            logging::info("{}: load param faild, init default param!", "process");
        } else if (m_model.getOutputGroups().empty()) {
            // A package without output groups must not leave the device
            // without screens.
            m_model.initDoubleCanvasGroups();
            logging::warn("{}: no output group loaded, init default output groups", "process");
        }
        m_model.updateLayerBackupMap();
        // Every preset's use of pictures counted once, before hosts see them.
        SPresetResourceItems items;
        items.flags = SPresetResourceItems::kAll | SPresetResourceItems::kPresets;
        carryOutModelEffects(handedModelServices(m_effects), m_model.updatePresetSceneResourceUsage(items, false));
    });
}

CSaveProcessorParamThread* CParamInitWorker::saveThread() const {
    if (m_saveThread != nullptr) return m_saveThread;
    return handedParamsServices(m_params).saveThread();
}

void CParamInitWorker::holdSaves(const std::string& package, int error) {
    CSaveProcessorParamThread* thread = saveThread();
    if (thread == nullptr) return;
    // The retry runs on the save thread, long after this worker is gone: it
    // gets a worker of its own, set up as this one (the model, the lane,
    // the loop, the uploads, the params, start-up and model services are
    // app's, which outlive the save thread).
    thread->holdSavesUntilLoaded([&model = m_model, &lane = m_lane, loop = m_loop, uploads = m_uploads,
                                  params = m_params, packageDir = m_packageDir, unpackDir = m_unpackDir, thread,
                                  init = m_init, effects = m_effects, owned = m_ownedInit, osdWaitMs = m_osdWaitMs] {
        CParamInitWorker retry(model, lane, loop, uploads, params, init, effects);
        retry.setPackageDir(packageDir);
        retry.setUnpackDir(unpackDir);
        retry.setSaveThread(thread);
        if (owned) retry.setServices(owned);
        retry.setOsdWaitMs(osdWaitMs);
        return retry.retryHeldLoad();
    }, package, error);
}

bool CParamInitWorker::retryHeldLoad() {
    // A load changes the whole stored state: while an import, a restore, a
    // backup or a reset runs, it waits for its next try.
    const CWholeStateLane::Ticket ticket = m_lane.tryEnter(CWholeStateLane::EWork::ParamLoad);
    if (!ticket) {
        logging::warn("{}: {} is running, the load is tried again later", "retryHeldLoad",
                      CWholeStateLane::nameOf(m_lane.holder()));
        return false;
    }
    std::string heldBack;
    int heldError = 0;
    const bool loaded = loadPackages(heldBack, &heldError, true);
    if (!loaded && !heldBack.empty()) {
        if (CSaveProcessorParamThread* thread = saveThread()) thread->noteHeldLoadFault(heldBack, heldError);
        return false;
    }
    IParamInitServices& services = this->services();
    if (!loaded) {
        // What was held is gone or turned out bad: the defaults in use are
        // what the device has, saved as at a start without packages.
        logging::warn("{}: no package to load any more, the parameters in use are saved", "retryHeldLoad");
        services.saveAllParam();
        return true;
    }
    // Without the model's loop (the service is stopping) nothing may have
    // reached the model: saves stay held.
    if (!completeModel(true)) return false;
    // The device takes the loaded parameters as at start-up, and the hosts see them.
    services.initNetwork();
    initFpgaParam();
    initOsd();
    services.sendBackgroundImages(outputGroups());
    services.writeFpgaParams(SFpgaParamWrite::ofEveryGroup(getPreviewBoardParamIds()));
    handedUploadRequests(m_uploads).requestUpload({.kind = EUploadKind::All});
    logging::info("{}: the parameters on disk are loaded", "retryHeldLoad");
    return true;
}

void CParamInitWorker::process(std::shared_ptr<CBaseEvent> event) {
    try {
        initialise(std::move(event));
    } catch (const std::system_error& e) {
        // A thread the start-up needs could not be made: the device would
        // answer "not ready" for ever. The service says so and ends with a
        // failure status instead, for its supervisor to start it again.
        logging::critical("start-up could not start {}: the device cannot get ready, the service ends", e.what());
        platform::endServiceWithFailure();
    }
}

void CParamInitWorker::initialise(std::shared_ptr<CBaseEvent>) {
    IParamInitServices& services = this->services();
    // The start-up's load is whole-state work: it takes its turn on the lane
    // (an import sent before it began ends first) and holds it until the
    // device is ready, so nothing else resets or saves the model meanwhile;
    // a host that saw "ready" finds the lane free.
    CWholeStateLane::Ticket ticket = m_lane.enterWhenFree(CWholeStateLane::EWork::ParamLoad);
    // Unpack folders a kill left behind belong to nobody now.
    CLoadAllParam::sweepLeftovers(m_unpackDir);

    std::string heldBack;
    int heldError = 0;
    addMainBoardInputs();
    const bool loaded = loadPackages(heldBack, &heldError);
    // Defaults in use are never saved over a package that could not be read.
    if (!heldBack.empty()) holdSaves(heldBack, heldError);
    completeModel(loaded);
    services.initNetwork();
    initFpgaParam();
    loopDoor().runAndWait([this] { m_model.setParamLoaded(true); });
    initOsd();
    services.sendBackgroundImages(outputGroups());
    logging::info("rcvfile loadRcvFileInDevice ready");
    services.loadRcvFileInDevice();
    services.onInitDone();
    services.startTimer1s();
    services.startUDiskWatcher();
    initDefaultSignalInfo();
    answerMcusWithoutVersion();
    if (!loaded && heldBack.empty()) services.saveAllParam();
    services.writeFpgaParams(SFpgaParamWrite::ofEveryGroup(getPreviewBoardParamIds()));
    ticket.reset();
    loopDoor().runAndWait([this] { m_model.setDeviceParamReady(true); });
    logging::info("setDeviceParamReady ready");
    services.updateStorageUsage();
    services.addHttpApiInterface();
}

void CParamInitWorker::initFpgaParam() {
    IParamInitServices& services = this->services();
    const std::vector<COutputGroup*> groups = outputGroups();
    services.sendAllParamToFpga(groups);
    services.pause(3000);
    services.sendEnableScreen(groups);
}

IParamInitServices& CParamInitWorker::services() { return handedParamInitServices(m_init); }

void CParamInitWorker::initOsd() {
    logging::info("{}: init osd start", "initOsd");
    redrawOsdAndWait(services(), std::chrono::milliseconds(m_osdWaitMs));
    logging::info("{}: init osd end", "initOsd");
}

void CParamInitWorker::addMainBoardInputs() {
    loopDoor().runAndWait([this] { mainBoardInputsOnTree(m_model.boardTree()); });
}

void CParamInitWorker::initDefaultSignalInfo() {
    loopDoor().runAndWait([this] {
        for (CInputPortSimulator* port : mainBoardInputsOnTree(m_model.boardTree())) {
            CVideoSource* source = port != nullptr ? port->getVideoSource() : nullptr;
            if (source == nullptr) continue;
            SVideoSignalInfo signal;
            signal.flags = 1;
            signal.width = 2048;
            signal.height = 1080;
            source->signalInfo(signal);
        }
    });
}

void CParamInitWorker::answerMcusWithoutVersion() {
    bool answerFront = false;
    bool answerMain = false;
    loopDoor().runAndWait([&] {
        const CDeviceSimulator& device = m_model.boardTree();
        const CFrontPanelSimulator* front = device.getFrontPanel(false);
        answerFront = front != nullptr && !front->findChipVersionInfo(2, 1).has_value();
        const CMainBoardSimulator* mainBoard = device.getMainBoard(true);
        answerMain = mainBoard != nullptr && !mainBoard->findChipVersionInfo(2, 0).has_value();
    });
    if (answerFront) services().answerSTM32(1, 0);
    if (answerMain) services().answerSTM32(0, 0);
}
