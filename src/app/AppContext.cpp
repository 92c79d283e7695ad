// The composition root of the long-lived managers: built in one order,
// stopped and freed in another, both written down here.

#include "app/AppContext.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/WorkStop.h"

#include "app/AppServices.h"
#include "app/WorkerFactory.h"
#include "app/BackgroundThreads.h"
#include "app/SiblingLinks.h"
#include "fpga/FpgaParamLink.h"
#include "params/ParamsServices.h"
#include "core/router/FrameRouter.h"
#include "core/mainloop/Libevent.h"
#include "core/links/LogManager.h"
#include "core/output/OutputManager.h"
#include "commands/base/CommandContext.h"
#include "core/system/Timer1s.h"
#include "core/workers/WorkerManager.h"
#include "monitor/CommManager.h"
#include "monitor/MonitorManager.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/RcvFileInfo.h"
#include "model/state/UpgradeFileManager.h"
#include "upgrade/DetectUDiskThread.h"
#include "upgrade/RcvFileService.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/UpgradeManager.h"

CAppContext* getAppContext() {
    static CAppContext context;
    return &context;
}

CAppContext::CAppContext() {
    // The logging registry must outlive the context: statics go in reverse
    // order of construction, and the threads stopped at exit still log.
    logging::initialise();
    // The main loop: main runs it; the managers below post to it, send
    // through it or ask it about the hosts' connections.
    m_loop = new CLibevent();
    // Each manager is complete before the next one is built; those that
    // start threads do so only once built. What the siblings are handed
    // comes first: every manager below takes its part of it.
    m_siblingLinks = new CAppSiblingLinks(*this, *m_loop);
    CAppSiblingLinks* links = m_siblingLinks;
    // The router: every frame builder, answer and upload sends through it,
    // each handed it below (its output side is attached once built).
    m_frameRouter = new CFrameRouter(*m_loop);
    // The FPGA driver, with its model (as the view of the parts its rows
    // read, and told what its netport brightness and audio choice frames
    // apply), preview lists, the router's send side and picture jobs; every
    // writer below is handed it.
    m_fpgaDriver = new CFpgaParamLink(
        {.model = &m_model.state(),
         .reactions = &m_model.state(),
         .loop = m_loop,
         .previews = links,
         .output = m_frameRouter,
         .runJob = [links](const std::shared_ptr<CBaseEvent>& job) { return links->runJob(job); }});
    // App's services, on this context and the driver: the links hand them
    // to every worker, thread and load they build, and the managers below
    // are handed them.
    m_services = new CAppServices(*this, *m_fpgaDriver);
    CAppServices* services = m_services;
    links->handServices({.uploads = services,
                         .saves = services,
                         .init = services,
                         .model = services,
                         .processJobs = services,
                         .core = services,
                         .protocol = services,
                         .params = services});
    // Its copies run as pool jobs; its file lists go to the hosts.
    m_upgradeFiles = new CUpgradeFiles(
        [services](const std::shared_ptr<CBaseEvent>& job) { return services->runJob(job); }, {}, links,
        &m_model.state(), m_loop);
    // What a kill left half-done (copies, unpacks) goes before anything reads the folders.
    m_upgradeFiles->removeLeftovers();
    // Its upgraders run as pool jobs; it reads the package and reports chips
    // through the upgrade files.
    // It holds the preset cycling and monitoring off while it works. Its
    // upgraders' shell lines unpack with app's archive readers.
    m_upgradeManager = new CUpgradeManager(
        m_upgradeFiles, {.runJob = [services](const std::shared_ptr<CBaseEvent>& job) { return services->runJob(job); },
                         .saves = links,
                         .model = &m_model.state(),
                         .loop = m_loop,
                         .uploads = links,
                         .cycling = links,
                         .output = m_frameRouter,
                         .archiveTools = &services->archiveTools(),
                         .switchMonitoring = [services](uint32_t value) { services->switchMonitoring(value); }});
    // Each worker takes the links of its jobs.
    m_workerManager = new CWorkerManager(
        [links](const std::shared_ptr<CBaseEvent>& job) { return createWorkerForJob(job, *links); }, 12,
        [links](const std::shared_ptr<CBaseEvent>& job, CBaseEvent::EFailure why) {
            reportJobWithoutWorker(job, why, *links);
        });
    // Its imports read the USB disk's mount point that the upgrade files
    // keep, and hold the monitoring's capture off.
    m_rcvFileService = new CRcvFileService(
        {.files = &m_model.state().getRcvFileInfo(),
         .loop = m_loop,
         .effects = services,
         .tree = &m_model.tree(),
         .output = m_frameRouter,
         .mountPoint = [files = m_upgradeFiles] { return files->getUDiskMountPoint(); },
         .pauseCapture = [services](int ms) { services->pauseRecvCapture(ms); }});
    // What a kill left of an import's copy goes before anything lists the folders.
    m_rcvFileService->removeLeftovers();
    // Started by the start-up initialisation; reports disks to the upgrade
    // files and the receiving-card files.
    CUpgradeFiles* files = m_upgradeFiles;
    CDetectUDiskThread::SListener disks;
    disks.upgradeMounted = [files](const std::string& mountPoint) { files->onUDiskMounted(mountPoint); };
    disks.upgradeRemoved = [files] { files->onUDiskRemoved(); };
    CDeviceSimulatorHelper* model = &m_model.state();
    // The disk is listed on the watcher's thread; the record changes on the loop.
    ILoopDoor* loop = m_loop;
    disks.rcvFilesMounted = [model, loop, services](const std::string& mountPoint) {
        CRcvFileInfo::SDiskListing listing = CRcvFileInfo::listUDisk(mountPoint);
        loop->runModelWork(
            [&] { carryOutModelEffects(*services, model->getRcvFileInfo().onUDiskMounted(std::move(listing))); });
    };
    disks.rcvFilesRemoved = [model, loop, services] {
        loop->runModelWork(
            [model, services] { carryOutModelEffects(*services, model->getRcvFileInfo().onUDiskRemoved()); });
    };
    disks.inserted = [model] { return model->getUpgradeFileManager().isUDiskInserted(); };
    m_uDiskWatcher = new CDetectUDiskThread(std::move(disks));
    m_outputManager = new COutputManager(*m_loop, [services] { return services->serialIOLocked(); });
    m_frameRouter->attachOutput(m_outputManager);
    // The monitoring manager comes first: the save thread hears the
    // monitoring settings on its bus.
    m_monitorManager = createMonitorManager([services] { return storedSettingsHeld(*services); });
    m_backgroundThreads = new CBackgroundThreads(links, m_model.state(), *m_loop,
                                                 &m_monitorManager->bus());  // started by the main loop
    m_logManager = new CLogManager();
    m_logManager->start();
    m_commManager = createCommManager();
    m_timer1s = new CTimer1s();  // started by the start-up job
    // Last: the command context reaches every manager above through the
    // services and this context.
    m_commandContext = makeAppCommandContext(services->commandContextParts(*this)).release();
}

void CAppContext::shutdown() {
    if (m_shuttingDown.exchange(true)) return;
    // The stop writes first: what the hosts were shown is on disk before any
    // thread is joined or job awaited; a thread that has not ended by the
    // joins' deadline is left behind, and the process ends without it.
    // 1. Every long piece of work hears of the stop; none of this waits.
    // Jobs look at it between files and syncs, decodes between rows, and
    // progress waits end.
    platform::requestWorkStop();
    // Queued jobs are dropped, never started; new ones are refused.
    m_workerManager->stopTakingJobs();
    // A backup job's waits and an export job's wait for it end.
    m_backgroundThreads->interruptWaits();
    // The USB-disk watcher and the start-up job's disk scan end at their next look.
    m_uDiskWatcher->requestStop();
    // 2. The saves: the loop's final snapshot, then what is queued.
    m_backgroundThreads->writeSaves();
    // 3. The joins, bounded by one deadline for them all; a thread told to
    // stop long ago still gets a moment to be seen ended.
    const auto deadline = std::chrono::steady_clock::now() + kStopJoinBound;
    const auto left = [deadline] {
        return std::max<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now(), kStopJoinFloor);
    };
    std::vector<const char*> leftBehind;
    // No request may reach a handler from here on: the handlers point into
    // the monitoring service, and its requests run on threads of their own.
    m_commManager->stopHttp();
    // The upgrade scheduler hands groups to the pool, which refuses them now.
    if (!m_upgradeManager->stopWithin(left())) leftBehind.push_back("the upgrade scheduler");
    // Running jobs end at their next look at the stop; they may use every other manager.
    if (!m_workerManager->awaitJobsUntil(std::chrono::steady_clock::now() + left())) leftBehind.push_back("a pool job");
    // Receiving-card file jobs send frames and read the USB disk's mount point.
    if (!m_rcvFileService->shutdownWithin(left())) leftBehind.push_back("a receiving-card file job");
    // The USB-disk watcher reports to the upgrade files; a failing disk may
    // hold it inside a read.
    if (!m_uDiskWatcher->stopWithin(left())) leftBehind.push_back("the USB-disk watcher");
    // The loop threads queue frames and use the model: joined next, under
    // the same deadline (the save thread writes what the jobs asked since
    // step 2).
    for (const char* name : m_backgroundThreads->stopWithin(left)) leftBehind.push_back(name);
    if (!leftBehind.empty()) {
        m_leftBehind.store(true);
        std::string names;
        for (const char* name : leftBehind) names += (names.empty() ? "" : ", ") + std::string(name);
        logging::error("the stop leaves {} behind: not ended within {} s; the saves are written, the process ends "
                       "without it",
                       names, std::chrono::duration_cast<std::chrono::seconds>(kStopJoinBound).count());
    }
    // The housekeeping timer posts probes and logs once a second.
    m_timer1s->stopThread();
    // Nothing produces frames any more: stop the output side.
    m_outputManager->stop();
    // The log endpoint's thread only discards datagrams.
    m_logManager->stop();
    // Monitoring's capture and analysis threads use the device stand-ins and
    // the logger, which go with the process's statics after main returns:
    // they end here, the HTTP server's routes first.
    destroyCommManager(m_commManager);
    m_commManager = nullptr;
    destroyMonitorManager(m_monitorManager);
    m_monitorManager = nullptr;
}

CAppContext::~CAppContext() {
    // Every thread is stopped first, while everything it uses still exists.
    shutdown();
    // A thread left behind still uses what it was handed: nothing is freed
    // (main ends the process without running this).
    if (m_leftBehind.load()) return;
    // Jobs are done and the pool joined: nothing posts or runs jobs any more.
    delete m_workerManager;
    m_workerManager = nullptr;
    // The loop threads are joined; free them before the managers they used.
    delete m_backgroundThreads;
    m_backgroundThreads = nullptr;
    // Its jobs were joined in the shutdown.
    delete m_rcvFileService;
    m_rcvFileService = nullptr;
    // Its thread was joined at shutdown; nothing else reports disks.
    delete m_uDiskWatcher;
    m_uDiskWatcher = nullptr;
    // No job can report an upgrader's end any more; its thread was joined.
    delete m_upgradeManager;
    m_upgradeManager = nullptr;
    // No copy job runs any more, and the manager that read it is gone.
    delete m_upgradeFiles;
    m_upgradeFiles = nullptr;
    // No producer is left to hand frames over.
    m_frameRouter->attachOutput(nullptr);
    delete m_outputManager;
    m_outputManager = nullptr;
    // The router's output side is gone; nothing routes or sends.
    delete m_frameRouter;
    m_frameRouter = nullptr;
    // Its receive thread was stopped above.
    delete m_logManager;
    m_logManager = nullptr;
    // Its thread was stopped above; nothing else holds it.
    delete m_timer1s;
    m_timer1s = nullptr;
    // The router that handed it to the commands is gone, and no job runs.
    delete m_commandContext;
    m_commandContext = nullptr;
    // Nothing that was handed the services is left but the links: they
    // forget them first (the loop that ran on them returned long ago).
    m_siblingLinks->handServices({});
    delete m_services;
    m_services = nullptr;
    // Nothing that was handed the driver or the links is left, and the pool
    // that carried the driver's lane has stopped: the driver goes before the
    // links it holds.
    delete m_fpgaDriver;
    m_fpgaDriver = nullptr;
    delete m_siblingLinks;
    m_siblingLinks = nullptr;
    // Monitoring and communication went at the end of the shutdown.
    // The loop last: its teardown ended when main's run returned, every
    // thread that posted to it or sent through it is joined, and whatever
    // was handed it is gone. Its own threads (the serial lines' writers, the
    // watchdog) end here.
    delete m_loop;
    m_loop = nullptr;
}

ILoopDoor& CAppContext::loopDoor() const { return *m_loop; }
