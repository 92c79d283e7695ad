// The command context of the running service: every effect a host command
// has leaves here, to the service that carries it out. Saves and uploads go
// to the post-change services, FPGA parameter writes and a group batch's
// held blocks straight to the parameter-block driver, every other FPGA frame
// (device, group, board, layout, vsync, flash, receiving cards) to its
// builder, the model's effects to app's model services, jobs to the worker
// pool, backup requests to the backup thread the persistence service holds,
// and the peers to their owners. Built once by the application context
// (CAppContext::commandContext) and handed to every command object the
// router's parsers make; main loop thread.

#include <array>
#include <cstring>
#include <memory>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "app/SiblingLinks.h"
#include "commands/base/CommandContext.h"
#include "core/CoreServices.h"
#include "core/FrameOutput.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/JobLane.h"
#include "core/links/TcpHostServer.h"
#include "fpga/BrightnessFrames.h"
#include "fpga/FlashAudioFrames.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/FrameSender.h"
#include "fpga/InputVideoFrames.h"
#include "fpga/LayoutVsyncFrames.h"
#include "fpga/ModeFrames.h"
#include "fpga/OutputPortFrames.h"
#include "fpga/ScreenStatusFrames.h"
#include "fpga/RcvCardBroadcast.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/SaveProcessorParamThread.h"
#include "params/backup/ParamBackUp.h"
#include "protocol/ArmToImageLibFrame.h"
#include "params/ParamsServices.h"
#include "protocol/AnswerSink.h"
#include "protocol/PostChangeServices.h"
#include "protocol/ProtocolServices.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "media/ImageLibOpHandle.h"
#include "media/OsdTextCanvas.h"
#include "upgrade/FlashOperator.h"
#include "upgrade/RcvFileService.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeManager.h"
#include "util/Network.h"

namespace {

// The backup thread the persistence service holds; without one every
// request is refused as busy would be.
class CAppBackUpRequests : public IBackUpRequests {
public:
    CAppBackUpRequests(IParamsServices& params, CUnwiredCommandContext& unwired)
        : m_params(params), m_unwired(unwired) {}

    bool isJobBusy() override {
        CParamBackUp* b = thread();
        return b == nullptr || b->isJobBusy();
    }
    void setReplyTarget(const SReplyTarget& reply) override {
        if (CParamBackUp* b = thread()) b->setReplyTarget(reply);
    }
    void setSkipImageLibLoad(int32_t skip) override {
        if (CParamBackUp* b = thread()) b->setSkipImageLibLoad(skip);
    }
    void updateNextAutoBackUpTime() override {
        if (CParamBackUp* b = thread()) b->updateNextAutoBackUpTime();
    }
    bool requestManualBackUp(int32_t type, const std::string& name) override {
        CParamBackUp* b = thread();
        return b != nullptr && b->requestManualBackUp(type, name);
    }
    bool requestBackUpFileJob(int32_t type, uint64_t value) override {
        CParamBackUp* b = thread();
        return b != nullptr && b->requestBackUpFileJob(type, value);
    }
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name) override {
        CParamBackUp* b = thread();
        return b != nullptr && b->requestRenameBackUp(type, value, name);
    }
    bool requestDeleteBackUp(int32_t type, uint64_t value) override {
        CParamBackUp* b = thread();
        return b != nullptr && b->requestDeleteBackUp(type, value);
    }

private:
    CParamBackUp* thread() {
        CParamBackUp* b = m_params.paramBackUp();
        if (b == nullptr) m_unwired.backUp();  // logged and counted there
        return b;
    }
    IParamsServices& m_params;
    CUnwiredCommandContext& m_unwired;
};

// Everything it forwards to was handed at construction (SCommandContextParts);
// the lanes are the context's own.
class CAppCommandContext : public ICommandContext {
public:
    explicit CAppCommandContext(const SCommandContextParts& parts) : m_parts(parts) {}

    CDeviceSimulator& boards() override { return m_model.boardTree(); }
    ICommandsModelView& modelView() override { return m_model; }
    ILoopDoor& loopDoor() override { return m_parts.loop; }

    void writeFpgaParams(const SFpgaParamWrite& write) override { m_driver.write(write); }
    void holdGroupParams(uint8_t groupIdx, const FpgaParamBlockSet& ids) override {
        m_driver.holdForBatch(groupIdx, ids);
    }
    void writeHeldGroupParams(uint8_t groupIdx) override { m_driver.writeBatch(groupIdx); }
    void dropHeldGroupParams(uint8_t groupIdx) override { m_driver.dropBatch(groupIdx); }

    bool save(const SSaveRequest& request) override { return m_parts.saves.requestSave(request); }
    bool storedSettingsHeld() override {
        const CSaveProcessorParamThread* thread = m_parts.params.saveThread();
        return thread != nullptr && thread->savesHeld();
    }
    void upload(const SUploadRequest& request) override { forwardUpload(request, m_parts.uploads); }
    IModelServices& modelEffects() override { return m_parts.modelServices; }

    bool runJob(const std::shared_ptr<CBaseEvent>& job) override { return m_parts.core.runJob(job); }
    const QuickFileJobsPtr& quickFileJobs() override { return m_parts.app.siblingLinks().quickFileJobs(); }
    void setBusy(int32_t kind, bool busy) override { m_model.setDeviceWorkStatus(kind, busy); }
    void pausePresetCycling() override { m_parts.modelServices.pausePresetCycling(); }
    void resumePresetCycling() override { m_parts.modelServices.resumePresetCycling(); }

    void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName,
                             std::function<void()> applied) override {
        // One lane: two changes in a row reach the interface in order.
        ILoopDoor& loop = m_parts.loop;
        const bool queued = m_networkLane->post([info, interfaceName, applied = std::move(applied), &loop] {
            ::applyNetworkSetting(info, interfaceName);
            if (applied && !loop.runAndWait(applied)) logging::error("applyNetworkSetting: the main loop is not running");
        });
        if (!queued) logging::error("applyNetworkSetting: {} not changed, no job could carry it", interfaceName);
    }
    IBackUpRequests& backUp() override { return m_backUp; }
    int32_t manualBackUpFileCount() override {
        return m_model.getDeviceMonitoringInfo().getManualBackUpFileCount();
    }
    uint32_t backUpRemainSize() override {
        CDeviceMonitoringInfo& monitoring = m_model.getDeviceMonitoringInfo();
        monitoring.updateBackUpStorageUsage();
        return monitoring.getBackUpRemainSize();
    }
    void switchMonitoring(uint32_t value) override { m_parts.params.switchMonitoring(value); }
    void setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                bool fromCurrentObject) override {
        m_parts.app.loop().setCommunicationObject(route, object, activeUploadData, fromCurrentObject);
    }
    void startImageLibUpdate() override {
        auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
                                                       SReplyTarget{.channel = 1});
        if (!m_parts.core.runJob(job)) logging::error("startImageLibUpdate: the job was not queued");
    }
    void clearImageLib() override { peerRequests().clearImageLib(); }
    // The backup's delete job tells the peer once the files are gone; the
    // command leaves it to the job so that the peer hears it once.
    void deleteImageLibBackUsage(uint32_t) override {}
    void imageLibPeer(const SImageLibPeerRequest& request) override {
        switch (request.op) {
            case SImageLibPeerRequest::EOp::DeleteImage: peerRequests().deleteImage(request.id); break;
            case SImageLibPeerRequest::EOp::ModifyRemark:
                peerRequests().modifyImageRemarkInfo(request.id, request.text);
                break;
            case SImageLibPeerRequest::EOp::ModifyName:
                peerRequests().modifyImageName(request.id, request.text);
                break;
        }
    }
    // The USB-disk copy and the board-image hand-off go to the upgrade
    // files, the chip upgrade start to the upgrade scheduler.
    void upgradeFiles(const SUpgradeFileRequest& request) override {
        CUpgradeFiles* files = m_parts.app.getUpgradeFiles();
        switch (request.op) {
            case SUpgradeFileRequest::EOp::CopyFromUDisk:
                files->setReplyTarget(request.reply);
                files->copyUpgradeFileFromUDisk(request.fileIndex, request.isImage);
                break;
            case SUpgradeFileRequest::EOp::UpgradeRkImg: files->upgradeRkImg(); break;
            case SUpgradeFileRequest::EOp::StartUpgrade:
                m_parts.app.getUpgradeManager()->startFwUpgrade(request.chips, request.reply);
                break;
        }
    }
    void rcvFiles(const SRcvFileRequest& request) override {
        // An import, send or save starts a thread of the service's: asked on
        // the loop, it is started from a lane of its own, in the order asked.
        if (request.op != SRcvFileRequest::EOp::Delete && platform::onMarkedLoopThread()) {
            m_rcvFilesLane->post([this, request] { rcvFiles(request); });
            return;
        }
        CRcvFileService* service = m_parts.app.getRcvFileService();
        switch (request.op) {
            case SRcvFileRequest::EOp::Import: service->importRecieveCardParamFile(); break;
            case SRcvFileRequest::EOp::Send: service->sendRecieveCardParamFile(request.fileId); break;
            case SRcvFileRequest::EOp::Save: service->saveRecieveCardParamFile(request.fileId); break;
            case SRcvFileRequest::EOp::Delete: service->deleteRecieveCardParamFile(request.fileId); break;
        }
    }
    void sendToCascade(const uint8_t* frame, size_t length, const std::string& debugName) override {
        CArmToHostAnswer::sendFrameToCascade(router(), frame, length, debugName);
    }
    SOsdTextSize measureOsdText(const SOGOsdInfo& item) override {
        const osd::SOsdTextMeasure measured = osd::measureOsdItem(item);
        const auto side = [](int32_t v) { return static_cast<uint32_t>(v > 0 ? v : 0); };
        return {side(measured.canvasWidth), side(measured.canvasHeight), side(measured.bitmapWidth),
                side(measured.bitmapHeight)};
    }
    void sendToFrontPanel(const uint8_t* frame, size_t length, const std::string& debugName) override {
        CArmToHostAnswer::sendFrameToFrontPanel(router(), frame, length, debugName);
    }
    bool sendToCommunicationObject(int object, const uint8_t* frame, size_t length,
                                   const std::string& debugName) override {
        // With the connection number: the TCP sender refuses the frame once
        // this connection is gone, whoever has its address then.
        const SFrameRoute route = m_parts.app.loop().routeOfCommunicationObject(object);
        if (route.empty()) return false;
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        wrapper->setData(frame, static_cast<int64_t>(length));
        wrapper->route = route;
        wrapper->channelType = FrameChannelType_ATH_LAN;
        wrapper->debug = debugName;
        sendAnswerFrame(router(), wrapper);
        return true;
    }
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return m_parts.protocol.isCommunicationObject(route, object);
    }
    bool isLocalConnection(const SFrameRoute& route) override { return m_parts.app.loop().isLocalConnection(route); }
    void sendDeviceFrames(EDeviceFrames which) override {
        switch (which) {
            case EDeviceFrames::AutoBright: sendAutoBright(fpgaOutput(), m_model.getDeviceParam()); break;
            case EDeviceFrames::NetportBright: sendNetportBright(fpgaOutput(), m_model, m_model.boardTree()); break;
            case EDeviceFrames::AudioChoice:
                sendAudioChoice(fpgaOutput(), m_model, m_model.boardTree(), m_model.getDeviceParam(),
                                m_model.getDisplayOutputGroups());
                break;
            case EDeviceFrames::AudioVolume: sendAudioVolume(fpgaOutput(), m_model.getDeviceParam()); break;
            case EDeviceFrames::NetportBackup:
                sendNetportBackup(fpgaOutput(), m_model.boardTree(), m_model.getDeviceParam());
                break;
            case EDeviceFrames::PortDisable: sendDisableOutputPort(fpgaOutput(), m_model.boardTree()); break;
        }
    }
    void sendGroupFrames(EGroupFrames which, uint8_t groupIdx) override {
        COutputGroup* group = m_model.getOutputGroup(groupIdx);
        if (group == nullptr) return;
        switch (which) {
            case EGroupFrames::AutoBright: sendOGAutoBright(fpgaOutput(), {group}); break;
            case EGroupFrames::Layout: enableOGLayout(fpgaOutput(), m_model.getDeviceParam(), {group}); break;
        }
    }
    void sendBoardFrames(EBoardFrames which, uint16_t slot, uint8_t boardType, uint8_t videoIdx) override {
        switch (which) {
            case EBoardFrames::InputVideoEdid:
                sendInputVideoEDID(m_driver, m_model.boardTree(), m_model.getSecurityInfo(), slot, boardType, 0,
                                   videoIdx);
                break;
            case EBoardFrames::InputVideoBright:
                sendVideoBright(fpgaOutput(), m_model.boardTree(), m_model.getOutputGroups(), slot, boardType);
                break;
            case EBoardFrames::InputVideoPicture:
                sendVideoPictureAdjust(fpgaOutput(), m_model.boardTree(), m_model.getOutputGroups(), slot, boardType);
                break;
            case EBoardFrames::InputVideoBalance:
                sendBalance(fpgaOutput(), m_model.boardTree(), slot, boardType);
                break;
            case EBoardFrames::InputGrayRange:
                sendGrayRangeExtend(fpgaOutput(), m_model.boardTree(), slot, boardType);
                break;
            case EBoardFrames::OutputVideoBright:
                sendOutputVideoBright(fpgaOutput(), m_model.boardTree(), slot, boardType);
                break;
        }
    }
    void sendVsyncFrames(const std::vector<uint8_t>& groups, bool paced) override {
        sendVsync(fpgaOutput(), m_driver.batchNumbers(), m_model.boardTree(), m_model.getDeviceParam(),
                  m_model.outputGroupList(), groupsOf(groups), paced);
    }
    void flashOperation(const SFlashOperation& op) override {
        // Refused as the builder refuses it, before the length is narrowed.
        if (op.data.size() > kMaxFlashAllSpeedData) return;
        A2FOpFlashAllSpeed(fpgaOutput(), m_model.boardTree(), op.slot, op.boardType, op.operation, op.operand,
                           op.values[0], op.values[1], op.values[2], static_cast<uint16_t>(op.data.size()),
                           op.data.data());
    }
    void readGammaFromCards(uint8_t groupIdx) override {
        if (COutputGroup* group = m_model.getOutputGroup(groupIdx)) readGammaFromRcv(group);
    }
    void sendLayout(const std::vector<uint8_t>& groups, uint16_t portId, uint8_t mode, const uint8_t* data,
                    size_t length, bool useStored) override {
        updateLayout(fpgaOutput(), m_model.boardTree(), m_model.getDeviceParam(), groupsOf(groups), portId, mode, data,
                     length, useStored);
    }
    void sendFpgaDebug(const uint8_t* data, size_t length) override {
        if (length > kFpgaPayloadMax) {
            logging::error("sendFpgaDebug: {} bytes do not fit one FPGA frame", length);
            return;
        }
        sendFpgaDebugCmd(fpgaOutput(), data, static_cast<uint16_t>(length));
    }
    void sendToReceivingCards(uint16_t portIdx, uint8_t option, const uint8_t* data, size_t length) override {
        constexpr uint8_t kPassThroughMode = 5;
        sendToRcv(router(), m_model.boardTree(), portIdx, option, data, length, kPassThroughMode);
    }
    void pauseReceiverCapture(int milliseconds) override { m_parts.params.pauseRecvCapture(milliseconds); }
    CFlashOperator& flashOperator() override { return m_flash; }

private:
    // The router's send side of the context's app, and the one the FPGA
    // driver was handed for its frames (the same router in the service).
    IFrameOutput& router() const { return handedFrameOutput(m_parts.app.getFrameRouter()); }
    IFrameOutput& fpgaOutput() const { return m_driver.frameSender(); }
    // The requests to the image-library peer, on these services and the router's send side.
    CArmToImageLibFrame peerRequests() const { return CArmToImageLibFrame(m_parts.protocol, router()); }

    // The groups named by index that the model has, in the order named.
    std::vector<COutputGroup*> groupsOf(const std::vector<uint8_t>& indices) {
        std::vector<COutputGroup*> groups;
        for (uint8_t index : indices) {
            if (COutputGroup* group = m_model.getOutputGroup(index)) groups.push_back(group);
        }
        return groups;
    }

    const SCommandContextParts m_parts;
    CDeviceSimulatorHelper& m_model = m_parts.model;
    CFpgaParamLink& m_driver = m_parts.driver;
    // Every lane's job goes to the pool of the core services handed in.
    const CJobLane::Runner m_pool = [&core = m_parts.core](const std::shared_ptr<CBaseEvent>& job) {
        return core.runJob(job);
    };
    const std::shared_ptr<CJobLane> m_networkLane = CJobLane::create("applyNetworkSetting", m_pool);
    const std::shared_ptr<CJobLane> m_rcvFilesLane = CJobLane::create("rcvFiles", m_pool);
    CUnwiredCommandContext& m_unwired = unwiredCommandContextDefaults();
    CAppBackUpRequests m_backUp{m_parts.params, m_unwired};
    CFlashOperator m_flash{m_pool, &m_driver.frameSender()};
};

}  // namespace

std::unique_ptr<ICommandContext> makeAppCommandContext(const SCommandContextParts& parts) {
    return std::make_unique<CAppCommandContext>(parts);
}
