#pragma once
// The worker of the start-up parameter initialisation (job type 1): loads
// the newest good package or falls back to two default output groups,
// writes the FPGA, redraws the OSD, starts the periodic services, writes the
// preview-board blocks and marks the device ready. Runs once on a pool
// thread; model steps go to the model's thread; the OSD job's end notice
// comes from another pool thread, to a waiter that outlives this worker when
// the redraw outlasts the wait. A package that could not be read for a
// fault of the device holds every save until a retry on the save thread
// loads it (CSaveProcessorParamThread::holdSavesUntilLoaded).

#include <memory>
#include <vector>

#include "core/workers/Worker.h"
#include "params/load/LoadParam.h"

class CDeviceSimulatorHelper;
class COutputGroup;
class CWholeStateLane;
class ILoopDoor;
class IModelServices;
class IParamInitServices;
class IParamsServices;
class IUploadRequests;
class CSaveProcessorParamThread;

class CParamInitWorker : public CWorker {
public:
    static constexpr int kOsdWaitMs = 20000;

    // model: the one loaded and made ready; lane: where the loads take
    // their turn with other whole-state work (both the app's, which
    // outlive the worker and any retry it leaves to the save thread);
    // loop: the door onto the model's thread (the main loop; null: the
    // unwired default);
    // uploads: where a held load that completed shows the hosts everything;
    // params: the save thread and backup thread the loads work with; init:
    // the start-up steps; effects: where the model's effects are carried out
    // (app's, as the lane; null for any: the unwired default, logged once).
    CParamInitWorker(CDeviceSimulatorHelper& model, CWholeStateLane& lane, ILoopDoor* loop,
                     IUploadRequests* uploads = nullptr, IParamsServices* params = nullptr,
                     IParamInitServices* init = nullptr, IModelServices* effects = nullptr);
    ~CParamInitWorker() override;

    void process(std::shared_ptr<CBaseEvent> event) override;

private:
    // The start-up steps (process runs them and ends the service when one
    // finds no thread).
    void initialise(std::shared_ptr<CBaseEvent> event);

public:
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_ParamInit; }

    // For an in-process run on chosen directories and threads.
    void setPackageDir(const std::string& dir) { m_packageDir = dir; }
    void setUnpackDir(const std::string& dir) { m_unpackDir = dir; }
    void setSaveThread(CSaveProcessorParamThread* thread) { m_saveThread = thread; }
    // Start-up services the worker keeps alive itself (in place of those handed).
    void setServices(std::shared_ptr<IParamInitServices> services) {
        m_init = services.get();
        m_ownedInit = std::move(services);
    }
    void setOsdWaitMs(int ms) { m_osdWaitMs = ms; }
    // The FPGA step alone: every group written with the outputs blanked, a
    // 3 s pause, then the screens enabled (the pauses block only this thread).
    void initFpgaParam();
    // The power-on load tried again on a running device while saves are
    // held: false while the package is still held back; true once it loaded
    // (the device and the hosts then take it, as at start-up) or nothing is
    // held any more (the parameters in use are then saved).
    bool retryHeldLoad();

private:
    // The power-on load; heldBack names a package kept for a later load and
    // heldError the fault that keeps it.
    bool loadPackages(std::string& heldBack, int* heldError = nullptr, bool retrying = false);
    // Default groups where none loaded, layer backups and picture use;
    // false when the model's thread did not run it.
    bool completeModel(bool loaded);
    CSaveProcessorParamThread* saveThread() const;
    // Saves wait for the held package, retried on the save thread.
    void holdSaves(const std::string& package, int error);
    std::vector<COutputGroup*> outputGroups();
    ILoopDoor& loopDoor() const;
    void initOsd();
    // The main board's own inputs, added when missing (before the load).
    void addMainBoardInputs();
    void initDefaultSignalInfo();
    void answerMcusWithoutVersion();

    CDeviceSimulatorHelper& m_model;
    CWholeStateLane& m_lane;
    int m_osdWaitMs = kOsdWaitMs;
    std::string m_packageDir;
    std::string m_unpackDir;
    CSaveProcessorParamThread* m_saveThread = nullptr;
    ILoopDoor* m_loop = nullptr;
    IUploadRequests* m_uploads = nullptr;
    IParamsServices* m_params = nullptr;
    // The services handed or set, else the unwired default.
    IParamInitServices& services();
    IParamInitServices* m_init = nullptr;
    IModelServices* m_effects = nullptr;
    std::shared_ptr<IParamInitServices> m_ownedInit;
};
