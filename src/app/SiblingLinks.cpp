/*
 * Lets modules reach one another through a single object. handServices stores the service
 * pointers, while the model, the FPGA driver, the frame router and the cycling thread are fetched
 * from the app context when needed. The accessors load their pointer at each call, so a later
 * hand-over takes effect on the next one. jobLinks and mediaLinks bundle both kinds for a job, and
 * a bundle already built keeps the pointers it was given.
 */
#include "app/SiblingLinks.h"

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include "app/WorkerFactory.h"
#include "core/CoreServices.h"
#include "core/router/FrameRouter.h"
#include "fpga/FpgaParamLink.h"
#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamsServices.h"
#include "params/load/BackupImport.h"
#include "protocol/PreviewLists.h"
#include "protocol/ProtocolServices.h"

namespace {

// Null means either that the background threads don't exist yet or that they hold no cycling
// thread; callers treat both alike.
CLoadPresetSceneCyclicallyThread* cyclingThread(CAppContext& context) {
    CBackgroundThreads* threads = context.getBackgroundThreads();
    return threads != nullptr ? threads->getLoadPresetSceneCyclicallyThread() : nullptr;
}

}  // namespace

// The pointers are stored one by one and not as a set, so a call made midway can meet some new and
// some old ones. A null field overwrites what was there before.
void CAppSiblingLinks::handServices(const SServices& services) {
    m_uploads.store(services.uploads);
    m_saves.store(services.saves);
    m_init.store(services.init);
    m_model.store(services.model);
    m_processJobs.store(services.processJobs);
    m_core.store(services.core);
    m_protocol.store(services.protocol);
    m_params.store(services.params);
}

IModelServices& CAppSiblingLinks::modelEffects() const { return handedModelServices(m_model.load()); }

IProtocolServices& CAppSiblingLinks::protocol() const { return handedProtocolServices(m_protocol.load()); }

IParamsServices& CAppSiblingLinks::params() const { return handedParamsServices(m_params.load()); }

void CAppSiblingLinks::requestUpload(const SUploadRequest& request) {
    IUploadRequests* uploads = m_uploads.load();
    handedUploadRequests(uploads).requestUpload(request);
}

bool CAppSiblingLinks::requestSave(const SSaveRequest& request) {
    return handedSaveRequests(m_saves.load()).requestSave(request);
}

void CAppSiblingLinks::pausePresetCycling() {
    // The thread is looked up at each call, so a pause and its resume can take different branches
    // if the thread appears between them.
    if (CLoadPresetSceneCyclicallyThread* thread = cyclingThread(m_context)) {
        thread->pending();
    } else {
        unwiredPresetCyclingPause().pausePresetCycling();  // no cycling thread yet: nothing cycles
    }
}

void CAppSiblingLinks::resumePresetCycling() {
    if (CLoadPresetSceneCyclicallyThread* thread = cyclingThread(m_context)) {
        thread->resume();
    } else {
        unwiredPresetCyclingPause().resumePresetCycling();  // no cycling thread yet: nothing cycles
    }
}

CDeviceSimulatorHelper& CAppSiblingLinks::model() { return m_context.model(); }

void CAppSiblingLinks::sendPreviewList(EPreviewList list) {
    const CDeviceSimulator& tree = m_context.model().boardTree();
    IProtocolServices& clients = protocol();
    IFrameOutput& output = handedFrameOutput(m_context.getFrameRouter());
    // There is no default branch: a value outside the four lists sends nothing.
    switch (list) {
        case EPreviewList::Layers: sendPreviewLayerInfo(output, tree, clients); break;
        case EPreviewList::Inputs: sendPreviewInputList(output, tree, clients); break;
        case EPreviewList::Outputs: sendPreviewOutputInfo(output, tree, clients); break;
        case EPreviewList::Sources: sendPreviewSourceInfo(output, tree, clients); break;
    }
}

bool CAppSiblingLinks::runJob(const std::shared_ptr<CBaseEvent>& job) {
    return handedCoreServices(m_core.load()).runJob(job);
}

IFpgaParamWrites& CAppSiblingLinks::fpgaWrites() { return m_context.fpgaDriver(); }

CFpgaBatchNumbers& CAppSiblingLinks::batchNumbers() { return m_context.fpgaDriver().batchNumbers(); }

// Collects what a job needs into one struct. Uploads, saves, cycling and previews all point back
// to this object, so it must outlive every job that holds the links.
SJobLinks CAppSiblingLinks::jobLinks() {
    SJobLinks links;
    links.model = &m_context.model();
    links.loop = &m_loop;
    links.effects = &modelEffects();
    links.fpga = &fpgaWrites();
    links.uploads = this;
    links.saves = this;
    links.cycling = this;
    links.previews = this;
    links.params = &params();
    links.init = initServices();
    // This is the bare stored pointer, null if none was handed in, unlike the references taken
    // through the accessors above.
    links.processJobs = m_processJobs.load();
    // The params services are looked up when the backup runs, whereas links.params is fixed now.
    links.backUp = [this] { return params().paramBackUp(); };
    links.backupImport = backupImportOn(m_context.model());
    links.batches = m_context.fpgaDriver().sharedBatchNumbers();
    links.output = m_context.getFrameRouter();
    return links;
}

// Builds the media jobs' links in a single expression. Designated initialisers must follow the
// order in which SMediaLinks declares its members, so a new member has to be added at its matching
// place. The runJob lambda captures this object and loads the core services only when it is
// called.
SMediaLinks CAppSiblingLinks::mediaLinks() {
    // Every member given, so none of the links' own defaults is made: a
    // job whose worker memory cost reports its failure through these, and
    // the report (which clears the kind its command marked busy) must not
    // need the memory that just ran short.
    return {.model = &m_context.model(),
            .loop = &m_loop,
            .effects = &modelEffects(),
            .fpga = &fpgaWrites(),
            .uploads = this,
            .saves = this,
            .runJob = [this](const std::shared_ptr<CBaseEvent>& job) { return runJob(job); },
            .batches = m_context.fpgaDriver().sharedBatchNumbers(),
            .libraryTurn = m_libraryTurn,
            .quickFiles = m_quickFileJobs,
            .output = m_context.getFrameRouter(),
            .protocol = &protocol()};
}
