#pragma once
// Background and logo pictures on the FPGA: the picture layer parameter
// frame (command 0x66) that places a picture, and the picture data frames
// (command 0x65) that carry its pixels row by row, at most 440 pixels a
// frame. Frames that read the model are built on the main loop thread.
// A picture's data frames need decoding, scaling and cutting, far too long
// for the loop: a job copies what they need from the model on the loop (a
// picture cut), cuts them on its own thread and hands the loop only the
// finished frames (CPictureFrames). Without frames cut ahead a sender cuts
// them where it runs.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/loop/LoopCall.h"
#include "platform/ImageProcessor.h"

class COutputGroup;
class CImageProcessorBase;
class COutputBaseFrame;
using OutputFramePtr = std::shared_ptr<COutputBaseFrame>;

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
std::optional<SPictureCut> backgroundPictureCut(const COutputGroup& group, uint8_t imageId);
std::optional<SPictureCut> logoPictureCut(const COutputGroup& group);

// Any thread. Decodes (its file read once), scales and cuts the picture into
// its data frames; none (logged) when its file is missing, broken or too
// large, or the service stops meanwhile. outcome, when given, tells which.
std::list<FrameWrapperPtr> cutPicture(const SPictureCut& cut, EPictureLoad* outcome = nullptr);

// Any thread. The same frames, each made an element of the output frame
// that will carry them.
std::list<OutputFramePtr> cutPictureElements(const SPictureCut& cut, EPictureLoad* outcome = nullptr);

// Data frames cut ahead, on a job's thread, for the senders below, already
// made output elements: the loop only links them into the frame it posts.
class CPictureFrames {
public:
    // Any thread, one at a time.
    void cut(const SPictureCut& cut) {
        EPictureLoad outcome = EPictureLoad::Loaded;
        m_ready.emplace_back(cut, cutPictureElements(cut, &outcome));
        if (m_failure == EPictureLoad::Loaded) m_failure = outcome;
    }
    void cutAll(const std::vector<SPictureCut>& cuts) {
        for (const SPictureCut& c : cuts) cut(c);
    }
    // Loaded when every picture cut so far loaded, else the first failure.
    EPictureLoad failure() const { return m_failure; }
    // The sender's thread: the elements of cut, taken from those cut ahead
    // when they were made for it (the model may have changed meanwhile),
    // else cut now.
    std::list<OutputFramePtr> take(const SPictureCut& cut);

private:
    std::vector<std::pair<SPictureCut, std::list<OutputFramePtr>>> m_ready;
    EPictureLoad m_failure = EPictureLoad::Loaded;
};

// The data frames of the group's current background and of its current
// logo; empty when there is no picture or it does not load.
std::list<FrameWrapperPtr> backgroundImageData_ex(COutputGroup* group);
std::list<FrameWrapperPtr> osdLogoData_ex(COutputGroup* group);

// The data frames of a picture already at its size: rows top to bottom,
// each left to right. `withAlpha` puts the visible bit in the pixels and 1
// at byte 45.
std::list<FrameWrapperPtr> pictureDataFrames(const CImageProcessorBase& picture, uint32_t width, uint32_t height,
                                             uint8_t groupIdx, uint8_t kind, uint8_t pictureId, bool withAlpha,
                                             const char* name);

// Where a stored picture of the image library lives; empty for a name that
// would leave the library's directory.
std::string imageLibraryPicturePath(int32_t imageId);

// Brings each group's current background, subtitle and logo in line with
// what is shown and enabled, and returns their parameter frames.
std::list<FrameWrapperPtr> syncPictureLayerParam_ex(const std::vector<COutputGroup*>& groups);

// Each sender posts one fast frame from batch start to batch end: the
// parameter frames, the picture data where the picture is loaded (taken from
// ahead when given), and (for backgrounds) the layer scaler frames the
// picture layer changes. Loop thread.
void sendBackgroundImageParam(const std::vector<COutputGroup*>& groups, int load, int keepCurrent);
void sendBackgroundImage(const std::vector<COutputGroup*>& groups, int keepCurrent, CPictureFrames* ahead = nullptr);
void sendOsdLogo(const std::vector<COutputGroup*>& groups, int load, int keepCurrent, CPictureFrames* ahead = nullptr);
// The cuts that sendBackgroundImage and sendOsdLogo (load 1) need for groups:
// their background image imageId (by default each one's current image), their
// current logo.
std::vector<SPictureCut> backgroundImageCuts(const std::vector<COutputGroup*>& groups,
                                             std::optional<uint8_t> imageId = std::nullopt);
std::vector<SPictureCut> osdLogoCuts(const std::vector<COutputGroup*>& groups);

// The pictures behind the parameter blocks a preset load changed (70, 37,
// 71, 38) sent to the FPGA for one group, each in its own batch; and the
// cuts they need. Loop thread.
void sendPresetPictures(const std::set<uint8_t>& blockIds, COutputGroup& group, CPictureFrames* ahead = nullptr);
std::vector<SPictureCut> presetPictureCuts(const std::set<uint8_t>& blockIds, COutputGroup& group);

// The stored background pictures put up again (start-up, backup load): the
// first group's present pictures loaded one by one with every group pointing
// at each, then each group whose master switch is on shows its shown one.
// From a thread other than the loop: each model step runs through onLoop on
// the groups the model holds then, each picture is cut on the calling thread.
void sendStoredBackgroundImages(const LoopRunner& onLoop);
