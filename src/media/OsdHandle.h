#pragma once
// The OSD job (type 10): draws an output group's OSD item and sends it to
// the FPGA. Op 2 (a host changed a subtitle or picture item): a thumbnail
// for the hosts, the subtitle mask with the model's picture and display
// sizes, saves and uploads, with the progress of the job's work kind pushed
// every half second. Op 1 is op 2 plus the item counts. Op 5 sends the
// current logo: its picture is decoded on the job's thread and linked by the
// loop in one step with the item's new citation; a picture that does not
// load changes nothing, saves nothing and ends the progress with its failure.
// Op 6 (start-up and backup load) redraws every stored item and then enables
// the subtitle and logo each group had enabled.
//
// Threads: built on the main loop thread (it copies the item and the group
// set there); the op-6 constructor reads nothing and may run anywhere. Run
// once on a pool thread by COsdWorker: drawing and encoding run there;
// every model read, model change and FPGA frame build goes to the loop
// through its blocking post. The progress thread beside the job shares only
// the atomic done flag and the job's fixed fields. The posting command marks
// the job's busy kind; the run clears it on every path.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/UploadRequest.h"
#include "core/workers/Worker.h"
#include "media/MediaLinks.h"
#include "model/output_group/OsdTypes.h"
#include "params/save/SaveRequest.h"

struct _stFrameWrapper;

namespace osd {

using ProgressPause = std::function<void(std::chrono::milliseconds)>;

// The progress estimate of an OSD job expected to take `seconds`: reports
// 0, then every half second one step of 99 / seconds / 2 until one step
// short of 99, until isDone; then, from below 80, 10 more every 0.1 s until
// past 85. 100 is left to the caller.
void runOsdProgress(float seconds, const ProgressPause& pause, const std::function<bool()>& isDone,
                    const std::function<void(float)>& report);
// The progress record of a value: (hundredths & 0xFFFF) << 16 | 0xFF while
// running, 10000 << 16 at 100.
uint32_t osdProgressRecord(float progress);

// A thumbnail file name unique per host, process and call:
// "thumb_<base62 time>-<base62 address and process>.png".
std::string makeThumbnailFileName();
std::string base62(uint64_t value);

}  // namespace osd

class COsdHandle : public CBaseEvent {
public:
    // The uploads and the pool the job uses; its worker hands them over
    // before it runs (unset: the unwired defaults).
    void setLinks(SMediaLinks links) { m_links = std::move(links); }
    static constexpr int32_t kJobType = EJobType_Osd;
    static constexpr int32_t kOpRedrawAndCount = 1;
    static constexpr int32_t kOpRedraw = 2;
    static constexpr int32_t kOpLoadLogo = 5;
    static constexpr int32_t kOpInitAll = 6;

    // Main loop thread: copies the item and the groups from the model handed
    // in (the command's). request may be null (no reply route).
    COsdHandle(const IMediaModelView& model, int32_t operation, uint8_t groupIdx, uint8_t osdId,
               std::set<uint8_t> furtherIds, uint16_t requestId, const _stFrameWrapper* request,
               CJobCreator creator);
    // Any thread: group 0, item 0, no route (the start-up redraw).
    COsdHandle(int32_t operation, CJobCreator creator);

    // Pool thread: begin, the op's work, end.
    // Saves go to the requester its worker hands it.
    void run();
    // The job boundary, after run ended with an exception (memory run
    // short): the progress thread has ended the progress with
    // kResultPictureTooLarge; the busy kind is cleared, nothing was sent or
    // saved.
    void onFailure(EFailure why) override;

    int32_t operation() const { return m_operation; }
    uint8_t groupIdx() const { return m_groupIdx; }
    uint8_t osdId() const { return m_osdId; }
    uint16_t requestId() const { return m_requestId; }
    const std::set<uint8_t>& groups() const { return m_groups; }
    const SOGOsdInfo& item() const { return m_item; }
    // The work kind the job keeps busy: 18 for a logo load (and op 3),
    // 17 for a picture item, else 5 (a subtitle).
    int32_t busyKind() const { return m_busyKind; }

    // A logo load's library picture, cited in the item (with the picture's
    // size, when the library knows it, as the item's picture size and, bounded
    // by the group's canvas, its display size) only once the picture is cut.
    struct SLogoCitation {
        int32_t citedId = 0;
        std::optional<std::pair<uint16_t, uint16_t>> pictureSize;
    };
    // Main loop thread, before the job is posted.
    void setCitation(const SLogoCitation& citation) { m_citation = citation; }
    // The failure code the job's progress ended with (0: none).
    uint8_t failure() const { return m_failure.load(); }
    // Failure codes of a logo load, as the background-image job's.
    static constexpr uint8_t kResultPictureUnreadable = 10;
    static constexpr uint8_t kResultPictureTooLarge = 12;

    // Tests: how the progress thread waits (default: sleeps).
    void setProgressPause(osd::ProgressPause pause) { m_pause = std::move(pause); }
    // Tests: a progress thread that cannot start.
    void setFailThreadStart(bool fail) { m_failThreadStart = fail; }

    // The subtitle frames for the groups (loop thread): per enabled group
    // its parameters (0, 1) in a batch; then one batch of the enable, the
    // mask for each group that takes it and the parameters (0, 0).
    // The batches take the next of numbers (the driver's).
    static std::list<FrameWrapperPtr> buildSubtitleFrames(CFpgaBatchNumbers& numbers, const IMediaModelView& model,
                                                          const std::set<uint8_t>& groups, uint8_t osdId,
                                                          const uint8_t* mask, size_t length, uint32_t width);

private:
    SMediaLinks m_links;
    void beginProcess();
    void endProcess();
    void runOperation();
    // Runs work beside the progress thread; false when that cannot start.
    bool withProgress(float seconds, const std::function<void()>& work);
    void progressThread(float seconds);
    void reportProgress(float progress);
    void reportRecord(uint32_t record);
    void uploadItemCount();
    void uploadResult();
    void upload(SUploadRequest request) const;

    void drawThumbnail();
    void storeThumbnail(const std::string& path);
    void drawAndSendToFpga();
    void sendLogo(int load);
    void initAllOsd();
    void retarget(uint8_t groupIdx, uint8_t osdId);
    void saveGroups() const;

    std::atomic<bool> m_done{false};
    std::atomic<uint8_t> m_failure{0};
    std::optional<SLogoCitation> m_citation;
    int32_t m_operation;
    uint8_t m_groupIdx;
    uint8_t m_osdId;
    std::set<uint8_t> m_furtherIds;
    uint16_t m_requestId;
    SFrameRoute m_route{};
    std::set<uint8_t> m_groups;
    SOGOsdInfo m_item;
    int32_t m_busyKind;
    osd::ProgressPause m_pause;
    bool m_failThreadStart = false;
};
