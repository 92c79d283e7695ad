#pragma once
// The background-image job (type 0). Built by a host command on the main
// loop thread, which fills its group set (the group and, on a valid double
// canvas, the linked group); run once on a pool thread by
// CBackgroundImageWorker. Op 1 decodes the picture on the pool thread while a
// progress thread beside it reports an estimated progress of work kind 16;
// once the picture is cut, one loop step cites it in the entry (when the
// command gave a library picture), makes it current, and links the picture's
// frames behind its parameters; then the job uploads and saves. The loop
// never decodes: a picture whose cut changed meanwhile (the library moved)
// is cut again off the loop, a few times at most. A picture whose header
// declares more than the largest canvas (or whose decode would cost past its
// bounds) is refused before its pixels are decoded, and one that does not
// decode (a file that is not a regular file among them) fails: nothing is
// sent, the entry and the group's current background stay as they were,
// nothing is saved, and the progress ends with failure
// kResultPictureTooLarge or kResultPictureUnreadable. A service stop ends the
// job at once. The memory the picture took goes back to the system when the
// job ends. A load whose memory runs short (or that throws) fails at the
// job boundary (onFailure): its progress ends with kResultPictureTooLarge
// (kResultPictureUnreadable for any other exception), the busy kind is
// cleared, and nothing was sent or saved; the progress thread is joined on
// that path too. Op 2 (the group is being removed) only logs its start and end.
// The command that posts a load marks kind 16 busy; the load clears it on
// every path. Every model read or change goes to the loop by blocking post.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/UploadRequest.h"
#include "core/workers/Worker.h"
#include "media/MediaLinks.h"
#include "params/save/SaveRequest.h"

struct _stFrameWrapper;
class COutputGroup;

namespace bkgimage {

using Pause = std::function<void(std::chrono::milliseconds)>;

// The progress estimate of a job expected to take about `seconds`: every
// second one step of 16000 / seconds hundredths of a percent while below
// 8000, then of 4000 / seconds while below 10000, until isDone; then, from
// below 8000, 1000 more every 0.1 s until past 8500. Each value is reported.
void runBackgroundProgress(float seconds, const Pause& pause, const std::function<bool()>& isDone,
                           const std::function<void(int32_t)>& report);

}  // namespace bkgimage

class CBackgroundImageHandle : public CBaseEvent {
public:
    // The uploads and the pool the job uses; its worker hands them over
    // before it runs (unset: the unwired defaults).
    void setLinks(SMediaLinks links) { m_links = std::move(links); }
    static constexpr int32_t kJobType = EJobType_BackgroundImage;
    static constexpr uint8_t kOpLoad = 1;
    static constexpr uint8_t kOpGroupRemoved = 2;
    static constexpr uint8_t kNoImage = 255;
    static constexpr uint8_t kResultGroupGone = 13;
    // Its picture is larger than the largest canvas the device drives: the
    // job ends with this failure code in its progress record.
    static constexpr uint8_t kResultPictureTooLarge = 12;
    // Its picture is missing, damaged or truncated (or the service stopped
    // while it decoded).
    static constexpr uint8_t kResultPictureUnreadable = 10;

    // Main loop thread: reads the group's double canvas in the model handed
    // in (the command's). request may be null (no reply route).
    CBackgroundImageHandle(const IMediaModelView& model, uint8_t op, uint8_t groupIdx, uint8_t imageId,
                           uint16_t requestId, const _stFrameWrapper* request);

    // Pool thread.
    // Saves go to the requester its worker hands it.
    void run();
    // The job boundary, after run ended with an exception.
    void onFailure(EFailure why) override;

    uint8_t op() const { return m_op; }
    uint8_t groupIdx() const { return m_groupIdx; }
    uint8_t imageId() const { return m_imageId; }
    uint16_t requestId() const { return m_requestId; }
    const std::set<uint8_t>& groups() const { return m_groups; }
    const SFrameRoute& route() const { return m_route; }

    // Main loop thread, before the job is posted: the library picture the
    // entry is to cite once the picture is cut.
    void setCitedId(int32_t citedId) { m_citedId = citedId; }
    std::optional<int32_t> citedId() const { return m_citedId; }

    // Tests: how the job waits (default: sleeps).
    void setPause(bkgimage::Pause pause) { m_pause = std::move(pause); }

private:
    SMediaLinks m_links;
    void beginProcess();
    void endProcess();
    void loadAndSend();
    uint8_t sendToFpga();
    void reportProgress();
    // Loop thread: the group and its linked canvas, those that exist.
    std::vector<COutputGroup*> targetGroups() const;
    void storeProgress(uint32_t record);
    void uploadProgress();
    void uploadImageBlocks();
    void upload(SUploadRequest request) const;
    void pause(std::chrono::milliseconds wait) const;

    std::atomic<bool> m_done{false};
    uint8_t m_op;
    uint8_t m_groupIdx;
    uint8_t m_imageId;
    uint16_t m_requestId;
    SFrameRoute m_route{};
    std::set<uint8_t> m_groups;
    std::optional<int32_t> m_citedId;
    bkgimage::Pause m_pause;
};
