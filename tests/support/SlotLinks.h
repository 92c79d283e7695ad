#pragma once
// The narrow interfaces a sibling is handed, as the composition root hands
// them in the running service (app/SiblingLinks.h): each forwards to the
// service slot where a test installs its recording fake (uploads and saves
// to their unwired defaults, the cycling pause and the preview lists to the model's, a
// job to the core's, the backup thread and the params services to the params',
// a media job's peer look-ups to the protocol's; its frames go to the send
// side the test hands), whatever is installed when the call comes. A test
// builds the object under test with these and reads its fakes as before.
// Header only; thread-safe as the slots are.

#include <functional>
#include <memory>

#include "core/CoreServices.h"
#include "core/FrameOutput.h"
#include "core/loop/LoopDoor.h"
#include "fpga/PreviewListSender.h"
#include "media/ImageLibTurn.h"
#include "support/FpgaDriver.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/PresetCyclingPause.h"
#include "params/ParamsServices.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "protocol/ProtocolServices.h"

namespace testsupport {

class SlotLinks final : public IUploadRequests, public ISaveRequests, public IPresetCyclingPause {
public:
    // No slot behind these: a test that records them hands its recorder itself.
    bool requestSave(const SSaveRequest& request) override { return unwiredSaveRequestDefaults().requestSave(request); }
    void requestUpload(const SUploadRequest& request) override {
        unwiredUploadRequestDefaults().requestUpload(request);
    }
    void pausePresetCycling() override { modelServices().pausePresetCycling(); }
    void resumePresetCycling() override { modelServices().resumePresetCycling(); }
    static bool runJob(const std::shared_ptr<CBaseEvent>& job) { return coreServices().runJob(job); }
};

inline const std::shared_ptr<SImageLibTurn>& imageLibTurn() {
    static const auto turn = std::make_shared<SImageLibTurn>();
    return turn;
}

inline SlotLinks& slotLinks() {
    static SlotLinks links;
    return links;
}

// The preview lists apart, so that the FPGA driver's tests need no module
// beside the driver's own (the model's slot is below it).
class PreviewSlotLinks final : public IPreviewListSender {
public:
    void sendPreviewList(EPreviewList list) override { modelServices().sendPreviewList(list); }
};

inline PreviewSlotLinks& previewSlotLinks() {
    static PreviewSlotLinks links;
    return links;
}

// The same, for an object whose uploads used to go through the model's
// services (the upgrade module's): they reach the model's slot.
class ModelSlotLinks final : public IUploadRequests {
public:
    void requestUpload(const SUploadRequest& request) override { modelServices().requestUpload(request); }
};

inline ModelSlotLinks& modelSlotLinks() {
    static ModelSlotLinks links;
    return links;
}

// The params services a load or a backup job is handed: every operation
// goes to whatever is installed in the params slot when the call comes.
class ParamsSlotLinks final : public IParamsServices {
public:
    void planNextAutoBackup() override { paramsServices().planNextAutoBackup(); }
    CSaveProcessorParamThread* saveThread() override { return paramsServices().saveThread(); }
    CParamBackUp* paramBackUp() override { return paramsServices().paramBackUp(); }
    void initDone() override { paramsServices().initDone(); }
    void publishMonitorLoadParams(const std::string& text) override { paramsServices().publishMonitorLoadParams(text); }
    void switchMonitoring(uint32_t value) override { paramsServices().switchMonitoring(value); }
    bool quickFilePath(uint8_t groupIdx, std::string& path) override {
        return paramsServices().quickFilePath(groupIdx, path);
    }
    void registerQuickFile(uint8_t groupIdx, const std::string& path) override {
        paramsServices().registerQuickFile(groupIdx, path);
    }
    void exportImageLib(uint32_t backupId, bool isLocalBackup, const std::string& localBackupPath) override {
        paramsServices().exportImageLib(backupId, isLocalBackup, localBackupPath);
    }
    void deleteImageLibBackUsage(uint32_t backupId) override { paramsServices().deleteImageLibBackUsage(backupId); }
    void importImageLib() override { paramsServices().importImageLib(); }
    void pauseRecvCapture(int milliseconds) override { paramsServices().pauseRecvCapture(milliseconds); }
    void requestUpload(const SUploadRequest& request) override { paramsServices().requestUpload(request); }
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override { paramsServices().publishBoardChange(a, b, c); }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override { return paramsServices().runJob(job); }
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return paramsServices().isCommunicationObject(route, object);
    }
    CDeviceSimulatorHelper& fpgaReportModel() override { return paramsServices().fpgaReportModel(); }
    void reportBoardInfoPartCount(int32_t count) override { paramsServices().reportBoardInfoPartCount(count); }
    void dropHeldFpgaParams(std::optional<uint8_t> groupIdx) override { paramsServices().dropHeldFpgaParams(groupIdx); }
};

inline ParamsSlotLinks& paramsSlotLinks() {
    static ParamsSlotLinks links;
    return links;
}

// The protocol services a media job is handed (its send side: the test's own).
class ProtocolSlotLinks final : public IProtocolServices {
public:
    SFrameRoute routeOfCommunicationObject(int object) override {
        return protocolServices().routeOfCommunicationObject(object);
    }
    SFrameRoute uploadObjectClient() override { return protocolServices().uploadObjectClient(); }
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return protocolServices().isCommunicationObject(route, object);
    }
    bool quickFileState(uint8_t groupIdx, SQuickFileSnapshot& out) override {
        return protocolServices().quickFileState(groupIdx, out);
    }
    bool readImageLibThumbnail(const std::array<uint8_t, 12>& request, const SReplyTarget& reply) override {
        return protocolServices().readImageLibThumbnail(request, reply);
    }
    bool hasCascadeLink() override { return protocolServices().hasCascadeLink(); }
    void recordCascadeReplyTarget(const SReplyTarget& target) override {
        protocolServices().recordCascadeReplyTarget(target);
    }
    CPassThroughGate::ESubmit requestCascadeTurn(const SReplyTarget& target, std::function<void()> later) override {
        return protocolServices().requestCascadeTurn(target, std::move(later));
    }
};

inline ProtocolSlotLinks& protocolSlotLinks() {
    static ProtocolSlotLinks links;
    return links;
}

// Fills any links value with the members it has but the model: uploads,
// saves, cycling, previews, runJob, backUp, params (SJobLinks, SMediaLinks,
// SBackUpEnv, the FPGA driver's links).
template <typename Links>
Links withSlotLinks(Links links = {}) {
    if constexpr (requires { links.fpga; }) links.fpga = &fpgaDriver();
    if constexpr (requires { links.uploads; }) links.uploads = &slotLinks();
    if constexpr (requires { links.saves; }) links.saves = &slotLinks();
    if constexpr (requires { links.cycling; }) links.cycling = &slotLinks();
    if constexpr (requires { links.previews; }) links.previews = &previewSlotLinks();
    if constexpr (requires { links.runJob; }) links.runJob = &SlotLinks::runJob;
    if constexpr (requires { links.backUp; }) links.backUp = [] { return paramsServices().paramBackUp(); };
    if constexpr (requires { links.params; }) links.params = &paramsSlotLinks();
    // The tests' driver's batch numbers and one image-library turn, shared
    // as the service's workers share app's.
    if constexpr (requires { links.batches; }) links.batches = fpgaDriver().sharedBatchNumbers();
    if constexpr (requires { links.libraryTurn; }) links.libraryTurn = imageLibTurn();
    if constexpr (requires { links.protocolLinks(); }) links.protocol = &protocolSlotLinks();
    return links;
}

// The same links on the model the caller hands (a case's own).
template <typename Links>
Links withSlotLinksOnModel(CDeviceSimulatorHelper& model, Links links = {}) {
    links = withSlotLinks<Links>(std::move(links));
    if constexpr (requires { links.model; }) links.model = &model;
    if constexpr (requires { links.reactions; }) links.reactions = &model;
    return links;
}

// The same links on the model and the loop door the caller hands.
template <typename Links>
Links withSlotLinksOnModel(CDeviceSimulatorHelper& model, ILoopDoor& loop) {
    Links links = withSlotLinksOnModel<Links>(model);
    links.loop = &loop;
    return links;
}

}  // namespace testsupport
