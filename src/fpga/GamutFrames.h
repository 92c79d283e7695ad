#pragma once
// The gamut conversion frame (0x5C) of each output group: which source colour
// space the group shows (its HDR mode, its precise-colour settings or the HDR
// signalling of the video on its first layer), which colorimetry its LED
// screen has (measured or preset), the matrix between them, the HDR flag,
// the EOTF range and the index of the screen's peak brightness. The matrix
// is also stored back into the group (the colour-temperature gains use it).
// Runs on the caller's thread; reads the model without locks.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "fpga/ColorMatrix.h"

class CDeviceSimulator;
class COutputGroup;
class IFrameOutput;

// Source colour spaces by row: 0 none, 1 to 10 the known gamuts.
constexpr int kSourceChromaCount = 11;
extern const SColorChroma kSourceChromaTable[kSourceChromaCount];
// Peak screen brightnesses (cd/m2) the FPGA knows, by index.
constexpr int kScreenBrightCount = 32;
extern const uint16_t kScreenBrightList[kScreenBrightCount];

// The colour-space choices for one group; made per group and call. The
// video on the group's first layer is looked up in the handed tree.
class CScreenColorConfirm {
public:
    CScreenColorConfirm(const CDeviceSimulator& tree, const COutputGroup* group)
        : m_tree(tree), m_group(group) {}

    // The source chromaticities, EOTF range and HDR colour-space row; false
    // without a group or without a source colour space (none chosen, or an
    // output colour space outside the table).
    bool selectSourceColorSpace(bool hdrEnable, SColorChroma& out, uint8_t& eotfRange, uint8_t& hdrRow) const;
    // The screen's colorimetry; false when the group names none (a preset
    // row outside the table counts as none).
    bool confirmScreenColorCordinate(bool hdrEnable, SColorSet& out, uint8_t hdrRow) const;
    // The before-calibration set; true only when both calibration modes are set.
    bool getBeforeCaliScreenColorSpace(SColorSet& out) const;
    // The brightness list index for EOTF range 3 (255 otherwise); a screen
    // brighter than the list's last entry gets the last index.
    void confirmScreenBriListIndex(uint8_t eotfRange, uint8_t& index, const float coef[9]) const;

private:
    const CDeviceSimulator& m_tree;
    const COutputGroup* m_group;
};

// One 51-byte frame per group (null and canvas-type-2 groups, and groups
// whose layer video is not plugged, get none), in vector order.
std::list<FrameWrapperPtr> buildGamutConversionCoefficient_ex(const CDeviceSimulator& tree,
                                                            const std::vector<COutputGroup*>& groups);
void sendGamutConversionCoefficient(IFrameOutput& output, const CDeviceSimulator& tree,
                                    const std::vector<COutputGroup*>& groups);
