#include "commands/base/CommandContext.h"

#include "platform/Locks.h"

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/board/DeviceSimulator.h"
#include "upgrade/FlashOperator.h"

namespace {

// CUnwiredBackUp does not derive from the command context, whose own unwired helper is protected,
// so it notes its calls through this function. Both end up in the same log.
void noteUnwired(const char* operation) { unwiredCommandContext().note(operation); }

}  // namespace

// Made on first use only: a context that is wired never builds it.
struct CUnwiredCommandContext::SBlank {
    std::once_flag once;
    std::unique_ptr<CDeviceSimulator> boards;
    CUnwiredBackUp backUp;
    CFlashOperator flash{nullptr};  // its lane's jobs reach the core's unwired default

    // Only the board tree is put off until now; the backup requests and the flash operator are
    // built along with this struct. call_once makes a second caller wait until the tree is
    // complete, and lets a later call try again if building it threw.
    void make() {
        std::call_once(once, [this] {
            boards = std::make_unique<CDeviceSimulator>();
        });
    }
};

CUnwiredCommandContext::CUnwiredCommandContext() : m_blank(std::make_unique<SBlank>()) {}

// Defined here because SBlank is complete only in this file; the unique_ptr could not delete it
// from the header.
CUnwiredCommandContext::~CUnwiredCommandContext() = default;

// Answers busy, so a command that asks first is turned away just as one that posts a request
// straight off is turned away with false.
bool CUnwiredBackUp::isJobBusy() {
    noteUnwired("backUp.isJobBusy");
    return true;
}

void CUnwiredBackUp::setReplyTarget(const SReplyTarget&) {
    noteUnwired("backUp.setReplyTarget");
}

void CUnwiredBackUp::setSkipImageLibLoad(int32_t) { noteUnwired("backUp.setSkipImageLibLoad"); }

void CUnwiredBackUp::updateNextAutoBackUpTime() { noteUnwired("backUp.updateNextAutoBackUpTime"); }

bool CUnwiredBackUp::requestManualBackUp(int32_t, const std::string&) {
    noteUnwired("backUp.requestManualBackUp");
    return false;
}

bool CUnwiredBackUp::requestBackUpFileJob(int32_t, uint64_t) {
    noteUnwired("backUp.requestBackUpFileJob");
    return false;
}

bool CUnwiredBackUp::requestRenameBackUp(int32_t, uint64_t, const std::string&) {
    noteUnwired("backUp.requestRenameBackUp");
    return false;
}

bool CUnwiredBackUp::requestDeleteBackUp(int32_t, uint64_t) {
    noteUnwired("backUp.requestDeleteBackUp");
    return false;
}

// Shared by every unwired context and its backup requests. The "backUp." prefix on the latter's
// names keeps their counts apart from the context's own operations.
service::CUnwired& unwiredCommandContext() {
    static auto* log = new service::CUnwired("commands");  // never destroyed: read by the report at exit
    return *log;
}

CUnwiredCommandContext& unwiredCommandContextDefaults() {
    static auto* context = new CUnwiredCommandContext();  // never destroyed: used until exit
    return *context;
}

// Later calls return the same tree, so what a command changes in it is still there for the next
// command on this context, but not for another context.
CDeviceSimulator& CUnwiredCommandContext::boards() {
    unwired("boards");
    m_blank->make();
    return *m_blank->boards;
}

// The null asks for the blank model's view, so reads and changes made through it never reach the
// device's state.
ICommandsModelView& CUnwiredCommandContext::modelView() {
    unwired("modelView");
    return handedCommandsModelView(nullptr, "unwired command context");
}

ILoopDoor& CUnwiredCommandContext::loopDoor() {
    unwired("loopDoor");
    return unwiredLoopDoor();
}

void CUnwiredCommandContext::writeFpgaParams(const SFpgaParamWrite&) { unwired("writeFpgaParams"); }
void CUnwiredCommandContext::holdGroupParams(uint8_t, const FpgaParamBlockSet&) { unwired("holdGroupParams"); }
void CUnwiredCommandContext::writeHeldGroupParams(uint8_t) { unwired("writeHeldGroupParams"); }
void CUnwiredCommandContext::dropHeldGroupParams(uint8_t) { unwired("dropHeldGroupParams"); }

// CCommandCall::save takes false as held-back settings and answers with an invalid status. True
// lets the command go on, although nothing is stored.
bool CUnwiredCommandContext::save(const SSaveRequest&) {
    unwired("save");
    return true;  // nothing holds the stored settings back
}

// Must agree with save above: reporting a hold here would have rows refused before their handlers
// run.
bool CUnwiredCommandContext::storedSettingsHeld() {
    unwired("storedSettingsHeld");
    return false;
}

void CUnwiredCommandContext::upload(const SUploadRequest&) { unwired("upload"); }

IModelServices& CUnwiredCommandContext::modelEffects() {
    unwired("modelEffects");
    return unwiredModelServiceDefaults();
}

// False tells the caller that the job was not queued, so it must not wait for the job's result.
bool CUnwiredCommandContext::runJob(const std::shared_ptr<CBaseEvent>&) {
    unwired("runJob");
    return false;
}

void CUnwiredCommandContext::setBusy(int32_t, bool) { unwired("setBusy"); }

void CUnwiredCommandContext::pausePresetCycling() { unwired("pausePresetCycling"); }

void CUnwiredCommandContext::resumePresetCycling() { unwired("resumePresetCycling"); }

// The callback runs on the caller's stack before this returns, so the caller must not hold
// anything the callback needs. An empty function is skipped, because calling one throws.
void CUnwiredCommandContext::applyNetworkSetting(const SNetworkInfo&, const std::string&,
                                                 std::function<void()> applied) {
    unwired("applyNetworkSetting");
    // Nothing to wait for: what follows the change still happens.
    if (applied) applied();
}

// Reaching the requests is counted apart from using them: one backUp().isJobBusy() adds one to
// "backUp" and one to "backUp.isJobBusy".
IBackUpRequests& CUnwiredCommandContext::backUp() {
    unwired("backUp");
    return m_blank->backUp;
}

int32_t CUnwiredCommandContext::manualBackUpFileCount() {
    unwired("manualBackUpFileCount");
    return 0;
}

// Together with a file count of 0 this describes a device with no manual backups and no room for
// one.
uint32_t CUnwiredCommandContext::backUpRemainSize() {
    unwired("backUpRemainSize");
    return 0;
}

void CUnwiredCommandContext::switchMonitoring(uint32_t) { unwired("switchMonitoring"); }

void CUnwiredCommandContext::setCommunicationObject(const SFrameRoute&, int, bool, bool) {
    unwired("setCommunicationObject");
}

void CUnwiredCommandContext::startImageLibUpdate() { unwired("startImageLibUpdate"); }

void CUnwiredCommandContext::clearImageLib() { unwired("clearImageLib"); }

void CUnwiredCommandContext::deleteImageLibBackUsage(uint32_t) { unwired("deleteImageLibBackUsage"); }

void CUnwiredCommandContext::imageLibPeer(const SImageLibPeerRequest&) { unwired("imageLibPeer"); }

void CUnwiredCommandContext::upgradeFiles(const SUpgradeFileRequest&) { unwired("upgradeFiles"); }

void CUnwiredCommandContext::rcvFiles(const SRcvFileRequest&) { unwired("rcvFiles"); }

void CUnwiredCommandContext::sendToCascade(const uint8_t*, size_t, const std::string&) { unwired("sendToCascade"); }

// All four sizes come back as zero, so a caller must not divide by them.
SOsdTextSize CUnwiredCommandContext::measureOsdText(const SOGOsdInfo&) {
    unwired("measureOsdText");
    return {};
}

void CUnwiredCommandContext::sendToFrontPanel(const uint8_t*, size_t, const std::string&) {
    unwired("sendToFrontPanel");
}

// The same answer as for an id that no live connection has, so callers need no separate case for a
// missing service.
bool CUnwiredCommandContext::sendToCommunicationObject(int, const uint8_t*, size_t, const std::string&) {
    unwired("sendToCommunicationObject");
    return false;
}

bool CUnwiredCommandContext::isCommunicationObject(const SFrameRoute&, int) {
    unwired("isCommunicationObject");
    return false;
}

// An unknown route counts as not local, so whatever a command grants only to the device itself
// stays refused.
bool CUnwiredCommandContext::isLocalConnection(const SFrameRoute&) {
    unwired("isLocalConnection");
    return false;
}

void CUnwiredCommandContext::sendDeviceFrames(EDeviceFrames) { unwired("sendDeviceFrames"); }
void CUnwiredCommandContext::sendGroupFrames(EGroupFrames, uint8_t) { unwired("sendGroupFrames"); }
void CUnwiredCommandContext::sendBoardFrames(EBoardFrames, uint16_t, uint8_t, uint8_t) { unwired("sendBoardFrames"); }
void CUnwiredCommandContext::sendVsyncFrames(const std::vector<uint8_t>&, bool) { unwired("sendVsyncFrames"); }
void CUnwiredCommandContext::flashOperation(const SFlashOperation&) { unwired("flashOperation"); }
void CUnwiredCommandContext::readGammaFromCards(uint8_t) { unwired("readGammaFromCards"); }
void CUnwiredCommandContext::sendLayout(const std::vector<uint8_t>&, uint16_t, uint8_t, const uint8_t*, size_t, bool) {
    unwired("sendLayout");
}

void CUnwiredCommandContext::sendFpgaDebug(const uint8_t*, size_t) { unwired("sendFpgaDebug"); }

void CUnwiredCommandContext::sendToReceivingCards(uint16_t, uint8_t, const uint8_t*, size_t) {
    unwired("sendToReceivingCards");
}

void CUnwiredCommandContext::pauseReceiverCapture(int) { unwired("pauseReceiverCapture"); }

// The same operator is returned on each call, so the pieces of a transfer sent through one context
// meet in one object.
CFlashOperator& CUnwiredCommandContext::flashOperator() {
    unwired("flashOperator");
    return m_blank->flash;
}

// Takes the uploads by reference, so the caller must have settled on a handed service or a default
// beforehand; there is no null case here.
void forwardUpload(const SUploadRequest& request, IUploadRequests& uploads) { uploads.requestUpload(request); }
