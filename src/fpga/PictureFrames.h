#pragma once
// Background and logo pictures on the FPGA: the picture layer parameter
// frame (command 0x66) that places a picture, and the picture data frames
// (command 0x65) that carry its pixels row by row, at most 440 pixels a
// frame. Runs on the caller's thread (picture jobs, the parameter driver);
// decodes and scales there.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/FrameWrapper.h"

class COutputGroup;
class CImageProcessorBase;

constexpr uint32_t kPicturePixelsPerFrame = 440;
constexpr uint8_t kPictureKindBackground = 0x01;
constexpr uint8_t kPictureKindLogo = 0x04;

// One parameter frame per group (83 bytes background, 99 bytes logo).
std::list<FrameWrapperPtr> backgroundImageParam_ex(const std::vector<COutputGroup*>& groups, int load,
                                                   int keepCurrent);
std::list<FrameWrapperPtr> osdLogoParam_ex(const std::vector<COutputGroup*>& groups, int load, int keepCurrent);

// The data frames of the group's current background (scaled to the canvas)
// and of its current logo (scaled to the item's display size); empty when
// there is no picture or it does not load.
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
// parameter frames, the picture data where the picture is loaded, and (for
// backgrounds) the layer scaler frames the picture layer changes.
void sendBackgroundImageParam(const std::vector<COutputGroup*>& groups, int load, int keepCurrent);
void sendBackgroundImage(const std::vector<COutputGroup*>& groups, int keepCurrent);
void sendOsdLogo(const std::vector<COutputGroup*>& groups, int load, int keepCurrent);
// The stored background pictures put up again (start-up, backup load): the
// first group's present pictures loaded one by one with every group pointing
// at each, then each group whose master switch is on shows its shown one.
void sendStoredBackgroundImages(const std::vector<COutputGroup*>& groups);
