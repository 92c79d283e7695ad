#pragma once
// The four long-lived loop threads. start() is called once when the main
// loop starts (the core services' startBackgroundThreads); the getters may be
// called from any thread once started (null before).

#include <chrono>
#include <functional>
#include <vector>

#include "fpga/BatchNumbers.h"
#include "params/package/PackageMemory.h"

class CLoadPresetSceneCyclicallyThread;
class CSaveProcessorParamThread;
class CActiveUploadDataThread;
class CParamBackUp;
class CAppSiblingLinks;

class CDeviceSimulatorHelper;
class CLibevent;
class SelfMessager;

class CBackgroundThreads {
public:
    // links: what the backup thread is handed (uploads, the cycling pause);
    // null: their unwired defaults.
    // The threads read and save the model handed here (the context's), and
    // post to, or ask about the hosts' connections of, the loop handed here.
    // monitorBus: where the save thread hears the monitoring settings to
    // save (the monitoring manager's; it outlives these threads); null: it
    // hears none.
    CBackgroundThreads(CAppSiblingLinks* links, CDeviceSimulatorHelper& model, CLibevent& loop,
                       SelfMessager* monitorBus = nullptr)
        : m_links(links), m_model(model), m_loop(loop), m_monitorBus(monitorBus) {}
    ~CBackgroundThreads();
    CBackgroundThreads(const CBackgroundThreads&) = delete;
    CBackgroundThreads& operator=(const CBackgroundThreads&) = delete;

    // Builds and starts the threads that do not exist yet, in the order save,
    // cyclic preset loader, upload, backup.
    void start();
    // Ends the backup thread's waits (and an export job's wait for it), so
    // that jobs on the pool finish at once; the threads still run.
    void interruptWaits();
    // The stop's first step: the save thread ends and writes what the hosts
    // were shown (the loop's final snapshot, then what is queued), on the
    // calling thread; nothing else is joined. Callable again: a later call
    // (stop() makes one) writes what was asked since.
    void writeSaves();
    // Stops and joins every thread in member order, writing what was asked
    // since writeSaves; the objects stay.
    void stop();
    // The service's stop: the same, each join waiting at most what left()
    // gives then (the stop's one deadline). Returns the threads not ended
    // by then, left behind: nothing may free this object afterwards.
    std::vector<const char*> stopWithin(const std::function<std::chrono::nanoseconds()>& left);
    void onInitDone() {}

    CLoadPresetSceneCyclicallyThread* getLoadPresetSceneCyclicallyThread() const { return m_loadPresetScene; }
    CSaveProcessorParamThread* getSaveProcessorParamThread() const { return m_saveProcessorParam; }
    CActiveUploadDataThread* getActiveUploadDataThread() const { return m_activeUploadData; }
    CParamBackUp* getParamBackUp() const { return m_paramBackUp; }

private:
    // Writes what is queued and ends the save thread (the stop's own work).
    void stopSaveThread();
    CAppSiblingLinks* m_links;
    CDeviceSimulatorHelper& m_model;
    CLibevent& m_loop;
    SelfMessager* m_monitorBus;
    // What the process knows of its parameter packages: the save thread
    // prunes with it, the power-on load records into it (through the save
    // thread it refills). Outlives the threads.
    parampackage::CPackageMemory m_packageMemory;
    // The batch numbers of the cyclic loader's pictures when no links (no
    // driver) were handed; outlives the threads.
    CFpgaBatchNumbers m_ownBatchNumbers;
    CLoadPresetSceneCyclicallyThread* m_loadPresetScene = nullptr;
    CSaveProcessorParamThread* m_saveProcessorParam = nullptr;
    bool m_monitorSavesSubscribed = false;  // "MonitorInfoSaveParams"
    CActiveUploadDataThread* m_activeUploadData = nullptr;
    CParamBackUp* m_paramBackUp = nullptr;
};
