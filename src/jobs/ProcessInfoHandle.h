#pragma once
// Process-information jobs (type 8): a stored callback run on a pool thread
// by CProcessInfoWork. Built on the requesting thread, run on one pool
// thread.

#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/frames/ReplyTarget.h"
#include "core/workers/Worker.h"
#include "jobs/JobLinks.h"
#include "params/save/SaveRequest.h"

// What the requesting command fills for its job; the rest stays zero.
struct SProcessInfoParam {
    SReplyTarget reply{};
    uint8_t backUpType = 0;
    uint32_t backUpFileId = 0;
    uint8_t switchEffect = 0;
    uint8_t resetNetwork = 0;
    uint8_t bSaveLayout = 0;
    uint8_t bSaveUserInfo = 0;
    uint8_t groupIdx = 0;
};

class CProcessInfoHandle : public CBaseEvent {
public:
    static constexpr int32_t kJobType = EJobType_ProcessInfo;

    CProcessInfoHandle();
    ~CProcessInfoHandle() override = default;

    void setCallback(std::function<void()> callback, const SProcessInfoParam& param);
    // What the job reaches beyond the model; its worker hands them over
    // before it runs (unset: the unwired defaults).
    void setLinks(SJobLinks links) { m_links = std::move(links); }
    // The whole-state lane's ticket the poster took for this job
    // (core/workers/WholeStateLane.h): the job lets it go as it reports its
    // end, and a job that never ran lets it go with the handle.
    void holdWholeStateTicket(std::shared_ptr<void> ticket) { m_wholeStateTicket = std::move(ticket); }
    // Runs the stored callback (logged when there is none) and then drops
    // it, so that a callback holding its own handle lets it go. The job's
    // saves go to the requester of its links.
    void run();

    // The pause between the job's steps: platform::sleepFor unless a test
    // sets another. Set before the job runs.
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    void setSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

    // The start-up task posted once by the main loop: the start-up progress
    // of work kind 1 (fast until the device is ready, slow while it gets
    // ready, then fast to 100 %), preset cycling resumed, the system's
    // one-time partition files removed, then the power-on USB-disk scan.
    // A service stopping before the device is ready ends it early.
    void devicesStartingInfo();
    // The canvas switch of the parameter's group: reports the progress of
    // work kind 22 over the switch time (the fade time plus 200 ms with the
    // switch effect, else 200 ms) in 100 ms steps, then saves and uploads
    // the groups. The posting command marked kind 22 busy; this clears it on
    // every path.
    void switchOGCanvasInfo();

    // The factory reset's slow part. The command marks work kind 6 busy as
    // it posts the job and resets the model itself; the job reports
    // progress, runs the reset script with the option its keep flags pick,
    // clears kind 6, cleans up, saves and uploads everything and, when the
    // network is not kept, applies it to the interface.
    void resertFactorySettingInfo();
    // The reset script's option for (keep user, keep layout).
    static const char* factoryResetOption(bool keepUser, bool keepLayout);
    // The command line of the reset script with that option.
    static std::string factoryResetCommand(bool keepUser, bool keepLayout);

    // The EDID job of one EDID command, for the input board (slot, type) of
    // the command's own video: reports the progress of work kind 12 over
    // twelve seconds, then the board's EDID block, saves the board and
    // measures the groups' layers again. While another EDID job runs it
    // reports no progress, but still saves and reports its board, since the
    // command applied its EDID at once.
    void setEdidInfo(uint16_t slot, uint8_t boardType);

    // The file jobs of the 0x001C commands: an imported upgrade package, an
    // imported backup package, a backup package exported. The imports report
    // through the file-operation record (transfer, then processing) with a
    // progress thread of their own; a failed copy ends both with its error
    // code (5 package, 14 backup), never as done. The export marks work
    // kind 3 busy while it runs; a refused type, a missing package or a
    // failed copy ends the transfer with error 14.
    void importUpgradeFile();
    void importBackupFile();
    void importExportBackupInfo();

    // Error codes of the file-operation record.
    static constexpr uint8_t kFileErrorPackage = 5;
    static constexpr uint8_t kFileErrorBackup = 14;
    // The file name of the exported package for a file of the export
    // directory: the part before "_idx", with the extension ".zip".
    static std::string exportTargetName(const std::string& fileName);
    // Whether the name holds "idx<digits>.zip" with that decimal number.
    static bool matchesBackupId(const std::string& fileName, uint32_t backupId);

    const SProcessInfoParam& processParam() const { return m_processParam; }

private:
    // Where the job's uploads answer: the host request it came with.
    const SReplyTarget& replyTarget() const { return m_processParam.reply; }
    // The import's progress thread: `count` ticks of estimated progress,
    // then slow ticks, until the job is done (see the .cpp).
    void reportFileProgress(uint8_t count);
    // Waits one tick or until the job is done; true when it is done.
    bool waitProgressTick();
    void finishFileJob();
    // The start-up estimate's half-second tick while the device gets ready.
    void readinessTick();
    void pause(std::chrono::milliseconds wait);

    std::function<void()> m_callback;
    SProcessInfoParam m_processParam;
    SJobLinks m_links;
    std::shared_ptr<void> m_wholeStateTicket;
    Sleeper m_sleep;
    // Set by an import when its copy has ended (well or not) and when its
    // work has ended; the second stops the progress thread.
    std::atomic<bool> m_copyDone{false};
    std::atomic<bool> m_jobDone{false};
    platform::Mutex m_tickMutex;  // only for the wake-up of the progress thread
    platform::Condition m_tickWake;
};

// Runs CProcessInfoHandle jobs, each with the links it was built with (the worker factory in app hands them over); on a pool
// thread.
class CProcessInfoWork : public CWorker {
public:
    explicit CProcessInfoWork(SJobLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == EJobType_ProcessInfo; }

private:
    SJobLinks m_links;
};
