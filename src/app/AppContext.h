#pragma once
// The owner of the service's long-lived managers. Built on the first call of
// getAppContext() (thread-safe) and kept until process exit. The getters
// take no lock: the members never change while the service runs.
//
// shutdown() stops every thread, timer loop and the worker pool in a fixed
// order while everything they use still exists; main calls it when the loop
// has ended, and the destructor calls it again (a no-op) before freeing.
// Only the composition root sees it: it owns app's services
// (app/AppServices.h), the one implementation of what the modules below ask
// of those above them, and the command context of the running service, and
// hands them to what it builds; lower modules reach what it holds only
// through what they were handed. What the service starts is a member here,
// never a process-wide getter. The model is its first member: built before
// every manager and freed after the last; the modules below are handed it,
// and no process-wide name reaches it. The main loop is built here too,
// right after the model, and handed (itself, or its door) to every manager
// that posts to it or sends through it; it owns the FPGA's links with their
// simulated FPGA, and the serial lines, and is freed after every manager it
// was handed to.

#include <atomic>
#include <chrono>

#include "app/AppModel.h"
#include "core/loop/LoopDoor.h"

class CFrameRouter;
class CUpgradeManager;
class CUpgradeFiles;
class CRcvFileService;
class CWorkerManager;
class COutputManager;
class CBackgroundThreads;
class CLogManager;
class MonitorManager;
class CommManager;
class CTimer1s;
class CDetectUDiskThread;
class CAppSiblingLinks;
class CAppServices;
class CFpgaParamLink;
class CLibevent;
class ICommandContext;

class CAppContext {
public:
    CAppContext();
    ~CAppContext();
    CAppContext(const CAppContext&) = delete;
    CAppContext& operator=(const CAppContext&) = delete;

    // How long the stop's joins may take, all together, once the saves are
    // written: well inside the watchdog's bound on the whole stop.
    static constexpr std::chrono::seconds kStopJoinBound{10};
    static constexpr std::chrono::milliseconds kStopJoinFloor{500};

    void shutdown();
    // True from the start of shutdown(); any thread may ask.
    bool isShuttingDown() const { return m_shuttingDown.load(); }
    // True when the stop left a thread behind (it did not end in time): the
    // process must end without waiting for it or freeing what it uses.
    bool leftThreadsBehind() const { return m_leftBehind.load(); }
    // The service's model (loop thread, as the model's rule says).
    CDeviceSimulatorHelper& model() const { return m_model.state(); }

    CFrameRouter* getFrameRouter() const { return m_frameRouter; }
    CLogManager* getLogManager() const { return m_logManager; }
    CUpgradeManager* getUpgradeManager() const { return m_upgradeManager; }
    CUpgradeFiles* getUpgradeFiles() const { return m_upgradeFiles; }
    CRcvFileService* getRcvFileService() const { return m_rcvFileService; }
    CWorkerManager* getWorkerManager() const { return m_workerManager; }
    COutputManager* getOutputManager() const { return m_outputManager; }
    CBackgroundThreads* getBackgroundThreads() const { return m_backgroundThreads; }
    MonitorManager* getMonitorManager() const { return m_monitorManager; }
    CommManager* getCommManager() const { return m_commManager; }
    CTimer1s* getTimer1s() const { return m_timer1s; }
    CDetectUDiskThread* getUDiskWatcher() const { return m_uDiskWatcher; }
    // What the siblings were handed when they were built (app/SiblingLinks.h).
    CAppSiblingLinks& siblingLinks() const { return *m_siblingLinks; }
    // The one FPGA parameter-block driver, built right after the links.
    CFpgaParamLink& fpgaDriver() const { return *m_fpgaDriver; }
    // App's services, built right after the driver on it and this context,
    // and handed to the links and every manager built after them.
    CAppServices& services() const { return *m_services; }
    // The running service's command context, built last on those services;
    // the router's frame set-up hands it to every command object.
    ICommandContext& commandContext() const { return *m_commandContext; }
    // The main loop main runs, and the door the context hands the modules it
    // wires onto it (the loop object itself).
    CLibevent& loop() const { return *m_loop; }
    ILoopDoor& loopDoor() const;

private:
    // First: every manager below may use it while it is built and freed.
    CAppModel m_model;
    // Next: every manager below is handed it or its door.
    CLibevent* m_loop = nullptr;
    CAppSiblingLinks* m_siblingLinks = nullptr;
    CFpgaParamLink* m_fpgaDriver = nullptr;
    CAppServices* m_services = nullptr;
    CFrameRouter* m_frameRouter = nullptr;
    CUpgradeManager* m_upgradeManager = nullptr;
    CUpgradeFiles* m_upgradeFiles = nullptr;
    CRcvFileService* m_rcvFileService = nullptr;
    CWorkerManager* m_workerManager = nullptr;
    COutputManager* m_outputManager = nullptr;
    CBackgroundThreads* m_backgroundThreads = nullptr;
    CLogManager* m_logManager = nullptr;
    MonitorManager* m_monitorManager = nullptr;
    CommManager* m_commManager = nullptr;
    CTimer1s* m_timer1s = nullptr;
    CDetectUDiskThread* m_uDiskWatcher = nullptr;
    ICommandContext* m_commandContext = nullptr;
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_leftBehind{false};
};

CAppContext* getAppContext();
