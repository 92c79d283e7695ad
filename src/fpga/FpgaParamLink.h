#pragma once
// The FPGA parameter-block driver: turns a set of parameter-block ids into
// the FPGA frames of the groups concerned, in one fixed order (driver rows,
// the group frames of one batch, the remaining driver rows), holds what a
// group's open batch gathers until the batch closes, and makes the two
// start-up writes. Callable from any thread: the model is read and every
// frame is built on the main loop thread (a worker waits on the loop's
// blocking post; on the loop it runs at once), while the pauses between
// steps block only the caller. Groups are named by index and looked up when
// their frames are built, so a group deleted meanwhile is left out. The
// composition root builds the one driver and hands it down by reference
// (jobs and pictures see it as their links' IFpgaParamWrites); a test builds
// its own with its own links, pause and writer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/frames/FrameWrapper.h"
#include "core/workers/Worker.h"
#include "core/workers/JobLane.h"
#include "fpga/BatchNumbers.h"
#include "fpga/BoardDetection.h"
#include "fpga/PacedFrames.h"
#include "fpga/PreviewListSender.h"
#include "model/output_group/OutputGroup.h"
#include "platform/Locks.h"

class ILoopDoor;
class IFrameOutput;
class IFpgaModelView;
class IFpgaWriteReactions;
struct SParamAction;
struct SParamCall;

class CFpgaParamLink final : public IFpgaParamWrites {
public:
    // A group by its index; kNoGroup stands for a null entry, which the
    // batch frames write without a group.
    using GroupRefs = std::vector<int>;
    static constexpr int kNoGroup = -1;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using Writer = std::function<void(const SFpgaParamWrite&)>;

    // What the driver's rows reach beyond the FPGA: the parts of the model
    // they build from, a read-only view (model/state/FpgaModelView.h; loop
    // thread; null: a blank model's, logged), the same
    // model's reactions to the frames that change what it keeps (null: the
    // blank one's, logged), the preview board's lists (answers of the
    // protocol module, a sibling) and the worker pool its picture jobs run
    // on. The composition root hands them in when it builds the driver; a
    // test hands its own. Left null, a list is logged once and counted, and
    // a picture job is not queued (logged).
    // Each member has its initializer: a designated initializer names only
    // the links it sets.
    struct SLinks {
        const IFpgaModelView* model = nullptr;
        IFpgaWriteReactions* reactions = nullptr;
        // The door onto the model's loop, where the frames are built (null:
        // the unwired default).
        ILoopDoor* loop = nullptr;
        IPreviewListSender* previews = nullptr;
        // The router's send side every frame of the driver and its rows
        // goes to (null: the unwired default, counted).
        IFrameOutput* output = nullptr;
        std::function<bool(const std::shared_ptr<CBaseEvent>&)> runJob{};
        // The pause between steps; empty: the calling thread sleeps (a stop
        // ends the sleep). Tests hand a recorder.
        Sleeper sleeper{};
        // Takes every write() request instead of the driver; empty: the
        // driver builds and sends. Tests that check which blocks a command
        // or a job asks for, not their frames, hand a recorder.
        Writer writer{};

        IFrameOutput& frameSender() const;
    };

    explicit CFpgaParamLink(SLinks links);
    ~CFpgaParamLink() override;
    CFpgaParamLink(const CFpgaParamLink&) = delete;
    CFpgaParamLink& operator=(const CFpgaParamLink&) = delete;

    // The one entry of every FPGA parameter write: the blocks of the
    // request for its groups (every group of the model, looked up now, when
    // it says so). Flag bit 0: the caller sends the vsync and the
    // preview-board source list itself. The services' writeFpgaParams, the
    // jobs and the pictures all end here.
    void write(const SFpgaParamWrite& request);
    void writeFpgaParams(const SFpgaParamWrite& request) override { write(request); }
    // A group's open batch (the host's 0x1017): ids joined to it are written
    // together, for that group alone, when the host closes it. The held sets
    // are the driver's, by group index; any thread.
    void holdForBatch(uint8_t groupIdx, const FpgaParamBlockSet& ids);
    // The batch's close: its ids in one write (an empty set is still
    // written), and the batch is empty again.
    void writeBatch(uint8_t groupIdx);
    // What a group's batch holds, left as it is (tests).
    FpgaParamBlockSet heldForBatch(uint8_t groupIdx) const;
    // Forgets what a group's batch held (the group is deleted).
    void dropBatch(uint8_t groupIdx);
    // Forgets every group's batch (the groups file was loaded afresh).
    void dropAllBatches();
    // Outputs blanked (invalid frames, every LED net port disabled), a 1 s
    // pause, then the start-up blocks.
    void writeStartUp(const GroupRefs& groups);
    // Screens enabled in one batch, then the output ports' own disable state.
    void enableScreens(const GroupRefs& groups);

    // The model's output groups now, by index (any thread).
    GroupRefs currentGroups();
    // Pointers into refs; pointers that are not (or no longer) groups of the
    // model are left out. Loop thread.
    GroupRefs refsOf(const std::vector<COutputGroup*>& groups);

    // Calls that named a row whose builder does not exist yet, and ids that
    // select nothing (not counting the silent ones).
    uint64_t missingBuilderCount() const { return m_missingBuilders.load(); }
    uint64_t unknownIdCount() const { return m_unknownIds.load(); }

    // Blocks the calling thread (the start-up worker, a host command's
    // thread) through the pause function handed in.
    void pause(std::chrono::milliseconds duration);
    // Frames that pause between them (built on the loop): from the loop
    // they go to the driver's lane, behind the writes already waiting there
    // and before those that follow; any other thread sends them itself.
    void sendPaced(SPacedFrames steps);

    IPreviewListSender& previewLists();
    // Where the driver's frames go: the send side it was handed.
    IFrameOutput& frameSender() const;
    const IFpgaModelView& model();
    // The numbers of the driver's parameter batches; every batch sent to
    // the FPGA takes the next one, whoever builds it (pictures, OSD, jobs,
    // commands reach them through what the composition root hands them).
    CFpgaBatchNumbers& batchNumbers() const { return *m_batchNumbers; }
    const std::shared_ptr<CFpgaBatchNumbers>& sharedBatchNumbers() const { return m_batchNumbers; }
    // The board-information requests of the one-second tick and the part
    // count of the newest status report they cycle through.
    CBoardDetection& boardDetection() { return m_boardDetection; }
    // Queues a job on the pool handed in; false when it was not queued.
    bool queueJob(const std::shared_ptr<CBaseEvent>& job);

private:
    // The write itself, for groups already named.
    void writeBlocks(const FpgaParamBlockSet& ids, const GroupRefs& groups, uint32_t flags);
    bool writePauses(const FpgaParamBlockSet& ids, uint32_t flags);
    std::list<FrameWrapperPtr> collectGroupFrames(const SParamCall& call);
    void reportMissing(const SParamAction& a);
    void reportUnknownIds(const FpgaParamBlockSet& ids);
    // Runs work on the loop; a dropped call (loop not running) is logged.
    void onLoop(const char* what, const std::function<void()>& work);
    IFpgaWriteReactions& reactions();

    const SLinks m_links;
    std::atomic<uint64_t> m_missingBuilders{0};
    std::atomic<uint64_t> m_unknownIds{0};
    const std::shared_ptr<CFpgaBatchNumbers> m_batchNumbers = std::make_shared<CFpgaBatchNumbers>();
    CBoardDetection m_boardDetection;
    // What each group's open batch holds, by group index.
    mutable platform::Mutex m_batchMutex;
    std::map<uint8_t, FpgaParamBlockSet> m_batches GUARDED_BY(m_batchMutex);
    // Writes asked for on the main loop that pause between their steps, and
    // every loop write after them while they wait: in order, on a worker.
    const std::shared_ptr<CJobLane> m_loopWriteLane;
};

