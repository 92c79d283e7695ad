#pragma once
// The preset-scene load (job type 9). A host asks for a preset scene of an
// output group; the job rewrites the group from the scene, sends its
// pictures and parameter blocks to the FPGA and reports its progress to the
// hosts as work kind 19. A group whose double canvas is in use (canvas mode
// 0, the group showing canvas type 1) gets the scene on its linked group,
// the hidden canvas, and the canvases are then switched with the group's
// fade; any other group is loaded directly.
//
// Threads: the load runs on one pool thread (or the caller's). Every model
// step (the scene load, unfreezing, switch states, the canvas switch, the
// preview ports' preset ids, the busy flag, the progress record) runs on the
// main loop through its blocking post; the pictures a scene changes are
// decoded, scaled and cut into frames on the loader's thread from what the
// loop copied, and the loop only sends them. Groups are named by index and looked
// up afresh at each step, so a group removed meanwhile is skipped, never
// touched. The progress runs on a thread of its own beside the loader; it
// shares only the done flag, which wakes it.

#include <chrono>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include "platform/Thread.h"
#include <vector>

#include "core/FpgaParamBlocks.h"
#include "core/workers/Worker.h"
#include "jobs/JobLinks.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"

namespace presetload {

constexpr uint16_t kProgressDone = 10000;
// A load still running when the estimate gets here holds it, busy, until
// the loader has finished: done is reported only for a finished load.
constexpr uint16_t kProgressHeld = 9990;
constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// What the progress estimate waits with. waitDone waits up to its limit
// (kForever: without one) for the loader's done flag and tells whether it
// is set; pause spaces the finishing steps.
struct SProgressClock {
    std::function<bool(std::chrono::milliseconds)> waitDone;
    std::function<void(std::chrono::milliseconds)> pause;
};

// The estimate: while the loader runs, 450 a second up to 9000, then 10 a
// second up to kProgressHeld, where it stays until done; once done, the
// rest in steps of 100 ms over the fade time plus 300 ms. Each value is
// reported as it is reached; 10000 itself is left to the caller's final
// record. Returns once done and finished.
void runProgress(uint16_t fadeMs, const SProgressClock& clock, const std::function<void(uint16_t)>& report);

}  // namespace presetload

class CLoadPresetSceneEvent : public CBaseEvent {
public:
    static constexpr int32_t kJobType = EJobType_PresetScene;

    // previewFlag: write the PreviewOutputs block (the preview board's output)
    // once the load is over; a load that gives up writes it too, and saves
    // and reports the preview board. The origin goes with every upload of
    // the job.
    CLoadPresetSceneEvent(uint8_t groupIdx, uint16_t presetId, const SReplyTarget& origin, bool previewFlag);
    ~CLoadPresetSceneEvent() override;

    // The whole load on the calling thread; returns with the progress
    // thread joined. Clears work kind 19 on every path. Its saves go to
    // the requester of its links.
    void loadPresetScene();

    uint8_t groupIdx() const { return m_groupIdx; }
    uint16_t presetId() const { return m_presetId; }
    const SReplyTarget& origin() const { return m_origin; }
    bool previewFlag() const { return m_previewFlag; }

    // The loader's done flag, as the progress thread waits on it.
    bool waitDone(std::chrono::milliseconds limit);
    // Replaces the progress clock (tests); the default waits on the done
    // flag and paces on the steady clock.
    void setProgressClock(presetload::SProgressClock clock) { m_clock = std::move(clock); }
    // Where the load's uploads go and the cycling it holds still; its
    // worker hands them over before it runs (unset: the unwired defaults).
    void setLinks(SJobLinks links) { m_links = std::move(links); }

private:
    void loadOneGroup();
    // False when it gave up (the linked group gone) before loading.
    bool loadLinkedGroups(uint8_t linkedIdx, uint32_t fade);
    // After a load that gave up: the preview port's display (when the flag
    // is set) is written, saved and reported all the same.
    void keepPreviewDisplay();
    // Loads the scene into one group; the picture blocks it changed.
    FpgaParamBlockSet loadScene(uint8_t groupIdx, bool& colourFlag);
    void writeChangedResources(uint8_t groupIdx, const FpgaParamBlockSet& codes);
    void setDone();
    void startProgress(uint16_t fadeMs);
    void joinProgress();
    void progressThread(uint16_t fadeMs);
    void storeProgress(uint16_t status, uint16_t progress);
    void finishProgress();
    void upload(SUploadRequest request) const;

    const uint8_t m_groupIdx;
    const uint16_t m_presetId;
    const SReplyTarget m_origin;
    const bool m_previewFlag;
    SJobLinks m_links;

    platform::Mutex m_doneMutex;
    platform::Condition m_doneChanged;
    bool m_done = false;
    presetload::SProgressClock m_clock;
    platform::Thread m_progress;
};

// Runs CLoadPresetSceneEvent jobs, each with the links and the save
// requester it was built with (the worker factory in app hands them over);
// on a pool thread.
class CLoadPresetSceneWorker : public CWorker {
public:
    explicit CLoadPresetSceneWorker(SJobLinks links = {}) : m_links(std::move(links)) {}
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override {
        return event && event->m_type == CLoadPresetSceneEvent::kJobType;
    }

private:
    SJobLinks m_links;
};
