#pragma once
// The FPGA parameter-block driver: turns a set of parameter-block ids into
// the FPGA frames of the groups concerned, in one fixed order (driver rows,
// the group frames of one batch, the remaining driver rows), holds what a
// group's open batch gathers until the batch closes, and makes the two
// start-up writes. Callable from any thread: the model is read and every
// frame is built on the main loop thread (a worker waits on the loop's
// blocking post; on the loop it runs at once), while the pauses between
// steps block only the caller. Groups are named by index and looked up when
// their frames are built, so a group deleted meanwhile is left out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/frames/FrameWrapper.h"
#include "core/workers/Worker.h"
#include "fpga/PacedFrames.h"
#include "fpga/PreviewListSender.h"
#include "model/output_group/OutputGroup.h"

class CDeviceSimulatorHelper;

class CFpgaParamLink {
public:
    // A group by its index; kNoGroup stands for a null entry, which the
    // batch frames write without a group.
    using GroupRefs = std::vector<int>;
    static constexpr int kNoGroup = -1;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    using Writer = std::function<void(const SFpgaParamWrite&)>;

    // The one entry of every FPGA parameter write: the blocks of the
    // request for its groups (every group of the model, looked up now, when
    // it says so). Flag bit 0: the caller sends the vsync and the
    // preview-board source list itself. The services' writeFpgaParams, the
    // jobs and the pictures all end here.
    static void write(const SFpgaParamWrite& request);
    // A group's open batch (the host's 0x1017): ids joined to it are written
    // together, for that group alone, when the host closes it. The held sets
    // are the driver's, by group index; any thread.
    static void holdForBatch(uint8_t groupIdx, const FpgaParamBlockSet& ids);
    // The batch's close: its ids in one write (an empty set is still
    // written), and the batch is empty again.
    static void writeBatch(uint8_t groupIdx);
    // What a group's batch holds, left as it is (tests).
    static FpgaParamBlockSet heldForBatch(uint8_t groupIdx);
    // Forgets what a group's batch held (the group is deleted).
    static void dropBatch(uint8_t groupIdx);
    // Forgets every group's batch (a device started afresh, in tests).
    static void dropAllBatches();
    // Outputs blanked (invalid frames, every LED net port disabled), a 1 s
    // pause, then the start-up blocks.
    static void writeStartUp(const GroupRefs& groups);
    // Screens enabled in one batch, then the output ports' own disable state.
    static void enableScreens(const GroupRefs& groups);

    // The model's output groups now, by index (any thread).
    static GroupRefs currentGroups();
    // Pointers into refs; pointers that are not (or no longer) groups of the
    // model are left out. Loop thread.
    static GroupRefs refsOf(const std::vector<COutputGroup*>& groups);

    // Calls that named a row whose builder does not exist yet, and ids that
    // select nothing (not counting the silent ones).
    static uint64_t missingBuilderCount();
    static uint64_t unknownIdCount();

    // Replaces the pause function for its own life (tests).
    class ScopedSleeper {
    public:
        explicit ScopedSleeper(Sleeper sleeper);
        ~ScopedSleeper();
        ScopedSleeper(const ScopedSleeper&) = delete;
        ScopedSleeper& operator=(const ScopedSleeper&) = delete;

    private:
        Sleeper m_previous;
    };

    // Takes the requests of write() for its own life instead
    // of the driver (tests that check which blocks a command or a job asks
    // for, not their frames).
    class ScopedWriter {
    public:
        explicit ScopedWriter(Writer writer);
        ~ScopedWriter();
        ScopedWriter(const ScopedWriter&) = delete;
        ScopedWriter& operator=(const ScopedWriter&) = delete;

    private:
        Writer m_previous;
    };

    // Blocks the calling thread (the start-up worker, a host command's
    // thread) through the installed pause function.
    static void pause(std::chrono::milliseconds duration);
    // Frames that pause between them (built on the loop): from the loop
    // they go to the driver's lane, behind the writes already waiting there
    // and before those that follow; any other thread sends them itself.
    static void sendPaced(SPacedFrames steps);

    // What the driver's rows reach beyond the FPGA: the preview board's
    // lists (answers of the protocol module, a sibling) and the worker pool
    // its picture jobs run on. The composition root attaches them when it
    // builds the service and detaches them at its end; tests attach their
    // own for a scope. Unattached, a list is logged once and counted, and a
    // picture job is not queued (logged).
    struct SLinks {
        // The model the rows build from (loop thread); unattached, a blank
        // one (logged).
        CDeviceSimulatorHelper* model = nullptr;
        IPreviewListSender* previews = nullptr;
        std::function<bool(const std::shared_ptr<CBaseEvent>&)> runJob;
    };
    // Attaches links and returns the previous ones (any thread).
    static SLinks attach(SLinks links);
    static IPreviewListSender& previewLists();
    static CDeviceSimulatorHelper& model();
    // Queues a job on the attached pool; false when it was not queued.
    static bool queueJob(const std::shared_ptr<CBaseEvent>& job);

    class ScopedLinks {
    public:
        explicit ScopedLinks(SLinks links) : m_previous(attach(std::move(links))) {}
        ~ScopedLinks() { attach(std::move(m_previous)); }
        ScopedLinks(const ScopedLinks&) = delete;
        ScopedLinks& operator=(const ScopedLinks&) = delete;

    private:
        SLinks m_previous;
    };

private:
    // The write itself, for groups already named.
    static void writeBlocks(const FpgaParamBlockSet& ids, const GroupRefs& groups, uint32_t flags);
};

// The group frames of ids inside one batch: batch start, the group frames,
// batch end, or nothing when no group frame was built. Loop thread.
std::list<FrameWrapperPtr> sendDisplayRelateFrames_ex(CDeviceSimulatorHelper& model, const FpgaParamBlockSet& ids,
                                                      const std::vector<COutputGroup*>& groups);
// The start-up write and screen enable of groups, read on the loop thread
// (see refsOf).
void sendAllParamToFpga(const std::vector<COutputGroup*>& groups);
void sendEnableScreen(const std::vector<COutputGroup*>& groups);
