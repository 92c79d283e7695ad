#pragma once
// Background and logo pictures on the FPGA: the picture layer parameter
// frame (command 0x66) that places a picture, and the picture data frames
// (command 0x65) that carry its pixels row by row, at most 440 pixels a
// frame. Frames that read the model are built on the main loop thread.
// A picture's data frames need decoding and scaling, far too long for the
// loop: a job copies what they need from the model on the loop (a picture
// cut), decodes them on its own thread and hands the loop only the elements
// that make the frames as they are sent (CPictureFrames). The loop never
// decodes: without pictures cut ahead a sender sends no picture data.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/FpgaParamBlocks.h"
#include "core/frames/FrameWrapper.h"
#include "core/loop/LoopDoor.h"
#include "core/output/OutputFrame.h"
#include "fpga/ScalerModel.h"
#include "platform/ImageProcessor.h"

class CBasicData;
class CFpgaBatchNumbers;
class COutputGroup;
class COutputGroupListView;
class CImageProcessorBase;
class CBaseOutputThread;
struct SOGImageInfo;
struct SOGOsdInfo;
class IFrameOutput;

constexpr uint32_t kPicturePixelsPerFrame = 440;
constexpr uint8_t kPictureKindBackground = 0x01;
constexpr uint8_t kPictureKindLogo = 0x04;

// One parameter frame per group (83 bytes background, 99 bytes logo).
std::list<FrameWrapperPtr> backgroundImageParam_ex(const std::vector<COutputGroup*>& groups, int load,
                                                   int keepCurrent);
std::list<FrameWrapperPtr> osdLogoParam_ex(const std::vector<COutputGroup*>& groups, int load, int keepCurrent);

// What one picture's data frames need, copied from the model: the file, the
// size it is scaled to, and where the frames go.
struct SPictureCut {
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t groupIdx = 0;
    uint8_t kind = kPictureKindBackground;
    uint8_t pictureId = 0;  // the background image id, or the logo index
    bool operator==(const SPictureCut&) const = default;
};

// Loop thread. The cut of the group's background image imageId (scaled to
// the canvas) and of its current logo (scaled to the item's display size);
// none when there is no picture to send.
std::optional<SPictureCut> backgroundPictureCut(const CBasicData& device, const COutputGroup& group, uint8_t imageId);
std::optional<SPictureCut> logoPictureCut(const CBasicData& device, const COutputGroup& group);
// The same for an entry or item as given (a load that changes it only once
// its picture is cut asks for the cut of the entry as it will be).
std::optional<SPictureCut> backgroundPictureCut(const CBasicData& device, const COutputGroup& group,
                                                const SOGImageInfo& image);
std::optional<SPictureCut> logoPictureCut(const CBasicData& device, const COutputGroup& group, const SOGOsdInfo& item);

// Any thread but the loop. Decodes (its file read once), scales and cuts the
// picture into its data frames; none (logged) when its file is missing,
// broken or too large, or the service stops meanwhile. outcome, when given,
// tells which.
std::list<FrameWrapperPtr> cutPicture(const SPictureCut& cut, EPictureLoad* outcome = nullptr);

// The data frames of one picture decoded ahead, made one at a time while
// the output thread sends them: the picture is kept until then, its frames
// are never all in memory at once (an 8K logo has 77,760 of them). An
// element of a COutputPictureBatch; the loop only links it.
class COutputPictureFrames : public COutputBaseFrame {
public:
    // first: the picture's first frame, made where the picture was decoded.
    COutputPictureFrames(std::shared_ptr<const CSkiaImageProcessor> picture, const SPictureCut& cut, bool withAlpha,
                         FrameWrapperPtr first);

    // The output thread: makes each frame and sends it, rows top to bottom,
    // each left to right; ends early once the service stops.
    void send(CBaseOutputThread* thread) override;
    // Every frame at once (tests that record what would be sent).
    std::list<FrameWrapperPtr> buildAll() const;

    // The frames do not exist before they are sent: there are none to count
    // or to pace by (the batch's own frames carry the destination).
    FrameWrapperList getFrameWrappers() override { return {}; }
    FrameWrapperPtr getFrameWrapper() override { return m_first; }
    std::string toString() override;
    int32_t getChannelType() override { return m_first->channelType; }
    int32_t getIntervalUs() override { return 0; }
    int32_t getControlType() override { return m_first->controlType; }
    int32_t getQueueMode() override { return m_first->queueMode; }
    uint16_t getSlot() override { return m_first->slot; }
    uint8_t getChipIdx() override { return m_first->chipIdx; }
    int32_t getSequence() override { return static_cast<int32_t>(m_first->tm); }
    uint8_t getBoardType() override { return m_first->boardType; }
    std::string getInfo() override { return m_first->info; }

private:
    // Each frame after the first in order; false from the frame send refuses.
    template <typename Send>
    void forEachFrame(Send&& send) const;

    std::shared_ptr<const CSkiaImageProcessor> m_picture;
    SPictureCut m_cut;
    bool m_withAlpha;
    FrameWrapperPtr m_first;
};

// One fast frame of a picture send (batch start to batch end): its picture
// elements make their frames as they are sent, back to back with the rest.
class COutputPictureBatch : public COutputFastFrame {
public:
    using COutputFastFrame::COutputFastFrame;
    void send(CBaseOutputThread* thread) override;
    // Every frame the batch sends, the pictures' made now (tests).
    FrameWrapperList buildAll();
};

// Pictures decoded ahead, on a job's thread, for the senders below: the
// loop only links them (as COutputPictureFrames) into the frame it posts,
// and never decodes.
class CPictureFrames {
public:
    // Job thread (never the loop), one at a time: decodes each cut.
    void cutAll(const std::vector<SPictureCut>& cuts);
    // Loaded when every picture cut so far loaded, else the first failure.
    EPictureLoad failure() const { return m_failure; }
    // Loop thread: whether every one of cuts was cut here (the model may
    // have changed since the cuts were copied).
    bool holds(const std::vector<SPictureCut>& cuts) const;
    // Loop thread: the element that carries the frames of cut; none when
    // its picture did not load, or (logged) when it was not cut here.
    std::list<OutputFramePtr> take(const SPictureCut& cut);

private:
    struct SReady {
        SPictureCut cut;
        std::shared_ptr<const CSkiaImageProcessor> picture;  // null: did not load
        bool withAlpha = false;
        FrameWrapperPtr first;
    };
    std::vector<SReady> m_ready;
    EPictureLoad m_failure = EPictureLoad::Loaded;
};

// A job's picture send, in steps: the cuts are copied on the loop, cut on
// the job's thread, and linked on the loop by send, in the same loop step
// that finds the model still asking for those cuts. When the model changed
// meanwhile the new cuts are cut again, at most kMaxPictureCuts times.
struct SPictureJob {
    // Loop thread: the cuts send will take; none when there is nothing to
    // send to (the group is gone).
    std::function<std::optional<std::vector<SPictureCut>>()> cuts;
    // Loop thread, right after cuts gave the ones cut: the model's changes
    // and the posting of the frames.
    std::function<void(CPictureFrames&)> send;
    // Every picture must load, or nothing is sent and nothing changes.
    bool allOrNothing = false;
};

enum class EPictureSend : uint8_t {
    Sent,          // linked on the loop
    Gone,          // nothing to send to, or the loop no longer runs
    Failed,        // a picture did not load (allOrNothing), or the service stops
    KeptChanging,  // the model asked for other pictures at every try
};

constexpr int kMaxPictureCuts = 3;

// Job thread, never the loop, which it reaches through the door it is
// handed. failure, when given, tells the first picture that did not load
// (Loaded when all did).
EPictureSend sendPicturesFromJob(ILoopDoor& loop, const SPictureJob& job, EPictureLoad* failure = nullptr);

// The data frames of the group's current background and of its current
// logo; empty when there is no picture or it does not load.
std::list<FrameWrapperPtr> backgroundImageData_ex(const CBasicData& device, COutputGroup* group);
std::list<FrameWrapperPtr> osdLogoData_ex(const CBasicData& device, COutputGroup* group);

// The data frames of a picture already at its size: rows top to bottom,
// each left to right. `withAlpha` puts the visible bit in the pixels and 1
// at byte 45.
std::list<FrameWrapperPtr> pictureDataFrames(const CImageProcessorBase& picture, uint32_t width, uint32_t height,
                                             uint8_t groupIdx, uint8_t kind, uint8_t pictureId, bool withAlpha,
                                             const char* name);

// Where a stored picture of the device record's image library lives; empty for a name that
// would leave the library's directory.
std::string imageLibraryPicturePath(const CBasicData& device, int32_t imageId);

// Brings each group's current background, subtitle and logo in line with
// what is shown and enabled, and returns their parameter frames.
std::list<FrameWrapperPtr> syncPictureLayerParam_ex(const std::vector<COutputGroup*>& groups);

// Each sender posts one fast frame from batch start to batch end: the
// parameter frames, the picture data of the pictures cut ahead (none
// without), and (for backgrounds) the layer scaler frames the picture layer
// changes. Loop thread. Each batch takes the next of numbers (the FPGA
// driver's). The background senders read what the scaler frames read
// (SScalerModel).
void sendBackgroundImageParam(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                              const std::vector<COutputGroup*>& groups, int load, int keepCurrent);
void sendBackgroundImage(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                         const std::vector<COutputGroup*>& groups, int keepCurrent, CPictureFrames* ahead = nullptr);
void sendOsdLogo(IFrameOutput& output, CFpgaBatchNumbers& numbers, const CBasicData& device,
                 const COutputGroupListView& groupList, const std::vector<COutputGroup*>& groups, int load,
                 int keepCurrent, CPictureFrames* ahead = nullptr);
// The cuts that sendBackgroundImage and sendOsdLogo (load 1) need for groups:
// their background image imageId (by default each one's current image), their
// current logo.
std::vector<SPictureCut> backgroundImageCuts(const CBasicData& device, const std::vector<COutputGroup*>& groups,
                                             std::optional<uint8_t> imageId = std::nullopt);
std::vector<SPictureCut> osdLogoCuts(const CBasicData& device, const std::vector<COutputGroup*>& groups);

// The pictures behind the parameter blocks a preset load changed (70, 37,
// 71, 38) sent to the FPGA for one group, each in its own batch; and the
// cuts they need. Loop thread.
void sendPresetPictures(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                        const FpgaParamBlockSet& blockIds, COutputGroup& group, CPictureFrames* ahead = nullptr);
std::vector<SPictureCut> presetPictureCuts(const CBasicData& device, const FpgaParamBlockSet& blockIds,
                                           COutputGroup& group);
// The job that sends them from a job's thread (sendPicturesFromJob), for the
// group by index as the model holds it at each step; the job keeps model.
SPictureJob presetPictureJob(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                             const FpgaParamBlockSet& blockIds, uint8_t groupIdx);

// The stored background pictures put up again (start-up, backup load): the
// first group's present pictures loaded one by one with every group pointing
// at each, then each group whose master switch is on shows its shown one.
// From a thread other than the loop: each model step runs through the
// door's runModelWork (at once before a loop is bound) on the groups the
// model holds then, each picture is cut on the calling thread
// (sendPicturesFromJob).
void sendStoredBackgroundImages(IFrameOutput& output, CFpgaBatchNumbers& numbers, const SScalerModel& model,
                                ILoopDoor& loop);
