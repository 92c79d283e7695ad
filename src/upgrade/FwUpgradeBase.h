#pragma once
// One upgrader: a pool job (type 2, or 7) that the upgrade manager posts and
// CUpgradeWorker runs on a pool thread. It writes one package program into
// the chips it serves and reports progress and result per chip into the
// upgrade status table (DB_UpgradeStatus).
//
// Progress is in hundredths of a percent and comes from work units: 300 per
// 64 KiB sector erased, a board-dependent weight per 256-byte page written
// and 6000 for the final check. Result and progress are set under the
// upgrader's mutex from the pool thread (and a progress thread of its own);
// isFrontPanelLocked/isPowerBoardLocked are cheap and never block.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <vector>

#include "core/FrameOutput.h"
#include "core/UploadRequest.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/Worker.h"

struct SFwChipProgram;

// Flash geometry and the polling of the chips' erase and check flags that
// every flash upgrader shares.
struct SFlashTiming {
    static constexpr uint32_t kSectorBytes = 65536;
    static constexpr uint32_t kPageBytes = 256;
    static constexpr int kSectorEraseWork = 300;
    static constexpr auto kErasePoll = std::chrono::milliseconds(100);
    static constexpr auto kCheckPoll = std::chrono::milliseconds(300);
    static constexpr int kCheckPolls = 100;
};

// Slot, board type, reserved, chip type (device numbering), chip index.
using UpgradeChipKey = std::array<int32_t, 5>;

class IUploadRequests;
class IUpgradeModelView;
namespace platform {
class IShellArchiveTools;
}

// The model the upgrade code was handed; without one a blank model's view,
// logged, so that nothing unwired changes the device's.
IUpgradeModelView& upgradeModel(IUpgradeModelView* handed);

class CFwUpgradeBase : public CBaseEvent {
public:
    static constexpr int32_t kJobType = EJobType_Upgrade;

    CFwUpgradeBase(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
                   const SFrameRoute& route, CJobCreator creator, int32_t type = kJobType);
    ~CFwUpgradeBase() override = default;

    virtual void upgrade() = 0;
    virtual bool isFrontPanelLocked() { return false; }
    virtual bool isPowerBoardLocked() { return false; }
    virtual bool setUpgradePercent(uint16_t progress);
    virtual bool setUpgradeResult(uint8_t result);
    // 255 while running (below 100 % with no failure), a failure code
    // below 4 as it is, anything else 3.
    virtual uint8_t tranUpgradeResult(uint8_t percent, uint8_t result);
    virtual void reportUpgradeStatus();
    virtual void calcUpgradeWorkload(uint32_t length);
    virtual void lockIO(bool lock) = 0;

    void reportChipStatus(const UpgradeChipKey& key, uint16_t progress, uint8_t result);
    // Where the status reports go; the manager that builds the upgrader
    // hands it over (null: the unwired default, logged once).
    void setUploads(IUploadRequests* uploads) { m_uploads = uploads; }
    // The model whose status table and chips it reports and reads (null: a
    // blank one, logged); the manager hands it over with the uploads.
    void setModel(IUpgradeModelView* model) { m_model = model; }
    // The loop that owns the model, where the upgrader reads and changes it
    // (null: the unwired default, logged once); handed over with the model.
    void setLoop(ILoopDoor* loop) { m_loop = loop; }
    // Where the frames to the microcontrollers go (flash operations, the
    // front panel's lock); the manager hands it over with the uploads (null:
    // the unwired default, counted).
    void setOutput(IFrameOutput* output) { m_output = output; }
    // What the development shell unpacks the upgrader's "tar zxvf" and
    // "busybox unzip" lines with; the manager hands it over with the uploads
    // (null: none, and such a line fails with 127 after a warning).
    void setArchiveTools(platform::IShellArchiveTools* tools) { m_archiveTools = tools; }
    // Returns the progress after n more units.
    int32_t addWorkDone(int32_t n);
    // Result 2 (final) or 3 when the command fails; 0 when a final one
    // succeeds. Run with the archive readers the upgrader was handed.
    bool runShellCommand(const std::string& command, bool final);
    // The exit code of the last runShellCommand (-1 when it could not run or
    // ended by a signal), for the failure lines.
    int lastShellExitCode() const { return m_lastShellExitCode; }
    // 30, 60 and 90 % a second apart, each reported: the progress of a
    // script step that reports none, run on a thread of its own beside it.
    void fakeProgress();

    uint8_t result() const;
    uint16_t progress() const;
    int32_t sectors() const { return m_sectors; }
    int32_t pages() const { return m_pages; }
    int32_t pageWeight() const { return m_pageWeight; }
    int32_t workExpected() const { return m_workExpected; }
    const std::vector<UpgradeChipKey>& chips() const { return m_chips; }

protected:
    std::vector<UpgradeChipKey> m_chips;
    const SFwChipProgram* m_program = nullptr;
    int32_t m_workDone = 0;
    int32_t m_workExpected = 0;
    int32_t m_sectors = 0;
    int32_t m_pages = 0;
    int32_t m_pageWeight = 0;
    mutable platform::Mutex m_mutex;
    uint8_t m_result = 0;
    uint16_t m_progress = 0;
    uint16_t m_requestId = 0;
    SFrameRoute m_route{};
    int m_lastShellExitCode = 0;  // the job's thread only
    IUploadRequests* m_uploads = nullptr;
    IUpgradeModelView* m_model = nullptr;
    ILoopDoor* m_loop = nullptr;
    IFrameOutput* m_output = nullptr;
    platform::IShellArchiveTools* m_archiveTools = nullptr;

    IUpgradeModelView& model() const { return upgradeModel(m_model); }
    ILoopDoor& loop() const { return handedLoopDoor(m_loop); }
    IFrameOutput& output() const { return handedFrameOutput(m_output); }
};

// Runs the upgrader of jobs of types 2, 3, 4 and 7; on a pool thread.
class CUpgradeWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override;
};
