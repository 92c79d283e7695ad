#pragma once
// The narrow interfaces the composition root hands to sibling modules when
// it builds them: the uploads to the hosts, the saves, the preset-cycling
// pause and the preview board's lists. A sibling never reads another module's service
// slot; it keeps what it was handed here (the jobs' and media workers, the
// backup thread, the upgrade manager and files, the FPGA driver, the
// start-up worker). Built first by the application context and kept until
// it is gone. Thread-safe where the interfaces say.

#include <atomic>

#include "core/loop/LoopDoor.h"
#include "fpga/PreviewListSender.h"
#include "jobs/JobLinks.h"
#include "media/MediaLinks.h"
#include "model/state/PresetCyclingPause.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"

class CAppContext;
class ICoreServices;
class IModelServices;
class IParamInitServices;
class IParamsServices;
class IProcessJobServices;
class IProtocolServices;

class CAppSiblingLinks final : public IUploadRequests,
                               public ISaveRequests,
                               public IPresetCyclingPause,
                               public IPreviewListSender {
public:
    // loop: the door the jobs' links reach the model through (the main
    // loop's, handed by the context).
    CAppSiblingLinks(CAppContext& context, ILoopDoor& loop) : m_context(context), m_loop(loop) {}

    // App's services, built after the context that holds these links: the
    // uploads and saves the links forward to, the worker pool the jobs run
    // on, and the start-up steps, the model's, params', protocol's and the
    // process-information jobs' services they hand the workers, threads and
    // loads they build. Handed once, by the context that builds both; until
    // then each forwards to its unwired default (logged once, counted).
    struct SServices {
        IUploadRequests* uploads = nullptr;
        ISaveRequests* saves = nullptr;
        IParamInitServices* init = nullptr;
        IModelServices* model = nullptr;
        IProcessJobServices* processJobs = nullptr;
        ICoreServices* core = nullptr;
        IProtocolServices* protocol = nullptr;
        IParamsServices* params = nullptr;
    };
    void handServices(const SServices& services);

    // To the uploads handed, whatever was handed when the call comes.
    void requestUpload(const SUploadRequest& request) override;
    // To the saves handed, the same way.
    bool requestSave(const SSaveRequest& request) override;
    // The start-up steps handed (null: none yet).
    IParamInitServices* initServices() const { return m_init.load(); }
    // Where the model's effects are carried out: the model's services
    // handed, or their unwired default before any.
    IModelServices& modelEffects() const;
    // The params and protocol services handed, or their unwired defaults.
    IParamsServices& params() const;
    IProtocolServices& protocol() const;
    // The cyclic preset loader of the background threads; before they exist
    // nothing cycles (logged once, counted).
    void pausePresetCycling() override;
    void resumePresetCycling() override;
    // The protocol module's preview-board answers.
    void sendPreviewList(EPreviewList list) override;
    // The worker pool of the core services handed; false when the job was
    // not queued.
    bool runJob(const std::shared_ptr<CBaseEvent>& job);
    // The context's FPGA driver, the door of the jobs' parameter writes.
    IFpgaParamWrites& fpgaWrites();
    // The driver's batch numbers, which every batch the jobs build takes.
    CFpgaBatchNumbers& batchNumbers();
    // The context's model, and the door onto its loop.
    CDeviceSimulatorHelper& model();
    ILoopDoor& loop() { return m_loop; }

    // The quick-file jobs' queue the commands and the services post to.
    const QuickFileJobsPtr& quickFileJobs() const { return m_quickFileJobs; }

    SJobLinks jobLinks();
    SMediaLinks mediaLinks();

private:
    CAppContext& m_context;
    ILoopDoor& m_loop;
    // The image library's one turn, handed to every media worker's links.
    const std::shared_ptr<SImageLibTurn> m_libraryTurn = std::make_shared<SImageLibTurn>();
    // The quick-file jobs' one queue, with its counts.
    const QuickFileJobsPtr m_quickFileJobs = std::make_shared<SQuickFileJobs>();
    std::atomic<IUploadRequests*> m_uploads{nullptr};
    std::atomic<ISaveRequests*> m_saves{nullptr};
    std::atomic<IParamInitServices*> m_init{nullptr};
    std::atomic<IModelServices*> m_model{nullptr};
    std::atomic<IProcessJobServices*> m_processJobs{nullptr};
    std::atomic<ICoreServices*> m_core{nullptr};
    std::atomic<IProtocolServices*> m_protocol{nullptr};
    std::atomic<IParamsServices*> m_params{nullptr};
};
