#pragma once
// The receiving-card parameter files' work: importing them from the USB disk
// into the device, deleting one, and sending or saving one into every
// receiving card through the device library. The state lives in the model's
// CRcvFileInfo, which uploads block 0x008F after each change.
//
// The import, send and save run on threads of their own (one per request;
// a send or save finds the busy mark and ends when another runs); the object
// owns them and joins them in shutdown, which also cuts a running send or
// save short after its current packet. The rest runs on the caller's thread.
// Each job runs through the work boundary: one that fails (an allocation
// above all) ends alone with its line and the busy mark cleared, and the
// next request runs. The big buffers of a send and of a save (some 8 and
// 6 MiB) are taken once, by the first job that needs them, and reused; only
// the holder of the busy mark touches them. Thread-safe.

#include "platform/Locks.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>
#include "core/loop/LoopDoor.h"
#include "platform/ReceiverCardLibrary.h"
#include "platform/Thread.h"

class CDeviceSimulator;
class IFrameOutput;
class IModelServices;
class CRcvFileInfo;

// What the jobs reach outside the model; empty members take the service's
// own (the device library, sendToRcv on `tree`, the monitoring capture pause).
struct SRcvFileEnv {
    // The state: the model's, handed over by the composition root (null: a
    // blank one, logged).
    CRcvFileInfo* files = nullptr;
    // The loop that owns the state, where it is changed (null: the unwired
    // default, logged once).
    ILoopDoor* loop = nullptr;
    // Where the state's uploads are carried out (the model's effects),
    // handed over by the composition root (null: the unwired default,
    // logged once).
    IModelServices* effects = nullptr;
    // The board tree the service's own sender looks a single port up in,
    // handed over by the composition root (null: that sender sends nothing,
    // logged once).
    const CDeviceSimulator* tree = nullptr;
    // Where that sender posts the frames, handed over by the composition
    // root (null: the unwired default, counted).
    IFrameOutput* output = nullptr;
    platform::IReceiverCardLibrary* library = nullptr;
    // The USB disk's mount point (the upgrade files keep it).
    std::function<std::string()> mountPoint{};
    // One packet for the receiving cards behind a port (0xFFFF: every port).
    std::function<void(uint16_t port, const uint8_t* data, size_t length)> sendPacket{};
    // Keeps monitoring from reading the cards for this long; handed over by
    // the composition root (empty: the cards are read without a pause).
    std::function<void(int milliseconds)> pauseCapture{};
};

class CRcvFileService {
public:
    static constexpr int kCapturePauseMs = 6000;
    static constexpr int kSendGapMs = 10;

    explicit CRcvFileService(SRcvFileEnv env);
    ~CRcvFileService();
    CRcvFileService(const CRcvFileService&) = delete;
    CRcvFileService& operator=(const CRcvFileService&) = delete;

    // The host's requests.
    void importRecieveCardParamFile();
    void sendRecieveCardParamFile(uint16_t id);
    void saveRecieveCardParamFile(uint16_t id);
    void deleteRecieveCardParamFile(uint16_t id);

    // The jobs' bodies (run on the job threads; tests call them directly).
    void importRecieveCardParamFileFun();
    void sendRcvFileToRcvFun(const std::string& path);
    void saveRcvFileToRcvFun(const std::string& path);
    void sendAndSaveRcvFileToRcvFun(const std::string& path);

    // The sweep at start: what a kill left of a copy into the device's
    // receiving-card folders goes before anything lists them.
    void removeLeftovers();
    // Waits until every job started so far has ended.
    void waitForJobs();
    // Cuts running jobs short, joins them and starts no more.
    void shutdown();
    // The service's stop: as shutdown(), waiting at most `bound` for the
    // jobs. False: one is left behind (detached, inside a read the kernel
    // holds), and this object must outlive it (the process ends without it).
    bool shutdownWithin(std::chrono::nanoseconds bound);

private:
    struct SJob {
        platform::Thread thread;
        bool done = false;
    };

    CRcvFileInfo& state();
    ILoopDoor& loop() const;
    IModelServices& effects() const;
    // The path of a stored file for a send or save; empty (logged) when there
    // is none.
    std::string storedPath(uint16_t id, const char* operation, const char* verb);
    void startJob(std::function<void()> body);
    // Moves the jobs whose thread has ended into `finished`, to be joined
    // once the lock is let go.
    void takeFinishedLocked(std::list<std::shared_ptr<SJob>>& finished);
    // Whether the service has begun to stop (jobs end between their steps).
    bool stopping();
    // Waits the scaled time; false when the service stops meanwhile.
    bool pauseFor(int milliseconds);

    // The buffers the library fills, taken at the first send or save (a
    // failure to take them fails that job alone) and kept; used only under
    // the busy mark.
    struct SSendRoom {
        std::vector<uint8_t> buffer;
        std::vector<uint8_t*> commands;
        std::vector<int32_t> lengths;
    };
    SSendRoom& sendRoom();
    std::vector<platform::SRcvSaveCmdItem>& saveRoom();

    SRcvFileEnv m_env;
    SSendRoom m_sendRoom;
    std::vector<platform::SRcvSaveCmdItem> m_saveRoom;
    platform::Mutex m_jobsMutex;
    platform::Condition m_stopCv;
    bool m_stopping = false;
    std::list<std::shared_ptr<SJob>> m_jobs;
};
