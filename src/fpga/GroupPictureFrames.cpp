/*
 * Encodes output group settings into FPGA frames, one builder per command. Each builder walks its
 * groups, reads the model, writes fields at fixed byte offsets and appends the frame to the list
 * it returns; only the added delay has a send function here. The builders differ in what they do
 * with a null group: some still emit a frame, others skip it. Picture adjustment takes an extra
 * step, in which pure arithmetic produces a code record that a separate writer places in the
 * frame.
 */
#include "fpga/GroupPictureFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"
#include "model/state/BasicData.h"

namespace {

// One float step below the closest value to pi. The sine and cosine codes are truncated, so
// another constant could shift them by one.
constexpr float kRotationPi = 3.1415925f;

// Fade flag in bits 0-7, time in bits 8-23.
struct Fade {
    uint8_t flag = 1;
    uint16_t time = 1000;
};
Fade fadeOf(const COutputGroupColour& g) {
    // For example, 0x0003E801 splits into flag 1 and time 1000; the cast to 16 bits drops bits 24
    // to 31.
    const uint32_t f = g.getFadeInOut();
    return {static_cast<uint8_t>(f & 0xFF), static_cast<uint16_t>(f >> 8)};
}

// The fade of the group g switches with; flag 1 and 1000 ms without one.
Fade partnerFade(const COutputGroupListView& groupList, const COutputGroupPorts& g) {
    uint8_t idx = 0;
    // The defaults also apply when a partner index is set but the list no longer holds that group.
    if (!g.getDoubleCanvasMapCanvas(idx)) return {};
    const COutputGroup* partner = groupList.find(idx);
    return partner != nullptr ? fadeOf(partner->colour()) : Fade{};
}

}  // namespace

SPictureAdjustCode pictureAdjustCode(int32_t hue, uint32_t saturation, int32_t brightCompensation,
                                     uint32_t contrast) {
    SPictureAdjustCode c;
    c.enable = 1;
    hue = std::clamp(hue, -30720, 30720);
    const float d = static_cast<float>(hue) / 1024.0f;
    // Sign and magnitude, in steps of 1/16 degree from bit 6 up. A hue of 10240 is 10 degrees, so
    // 160 shifted by 6 gives 0x2800; -10240 gives 0xA800.
    c.hueCode = static_cast<uint16_t>(static_cast<uint32_t>(std::fabs(d) * 16.0f) << 6);
    if (d < 0) c.hueCode |= 0x8000;
    // The angle uses the magnitude only, so the sine is never negative and the direction is
    // carried by the top bit of hueCode alone.
    const float angle = std::fabs(d) / 180.0f * kRotationPi;
    const float cosv = std::cos(angle);
    const float sinv = std::sin(angle);
    // A cosine of exactly 1 scales to 0x40000, which the 18-bit mask would turn into 0, so it is
    // set to the largest code instead.
    c.cosine = cosv == 1.0f ? 0x3FFFFu : static_cast<uint32_t>(cosv * 262144.0f) & 0x3FFFFu;
    c.sine = static_cast<uint32_t>(sinv * 262144.0f) & 0x3FFFFu;
    auto level = [](uint32_t v) {
        // An input of 10000 maps to the neutral 128. The cap of 19920 gives 254.976, cut to 254,
        // so the result fits a byte.
        return static_cast<uint8_t>(static_cast<float>(std::min<uint32_t>(v, 19920)) / 10000.0f * 128.0f);
    };
    c.saturation = level(saturation);
    c.contrast = level(contrast);
    // Negative values go out in two's complement: -30 becomes -120, sent as 136.
    c.brightCompensation = static_cast<uint8_t>(std::clamp(brightCompensation, -30, 30) * 4);
    return c;
}

void putPictureAdjust(wire::ByteWriter& w, const SPictureAdjustCode& c) {
    w.put8(21, c.enable);
    w.put16(22, c.hueCode);
    w.put8(24, c.saturation);
    w.put8(25, c.brightCompensation);
    w.put8(26, c.contrast);
    // Low byte first, three bytes each: the cosine fills bytes 27 to 29 and the sine 30 to 32. The
    // default cosine 0x3FFFF goes out as FF FF 03.
    for (int i = 0; i < 3; ++i) {
        w.put8(27 + i, static_cast<uint8_t>(c.cosine >> (8 * i)));
        w.put8(30 + i, static_cast<uint8_t>(c.sine >> (8 * i)));
    }
}

std::list<FrameWrapperPtr> enableScreen_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* g : groups) {
        CFpgaFrameBuilder b(0x81);
        if (g != nullptr) {
            b.group(g->identity().getGroupIdx());
            b.w().put8(17, g->colour().getScreenStatus().screenEnable);
            b.w().put16(18, g->colour().getBlackFadeTime());
        }
        // Outside the null check, so the list has as many frames as the vector has entries.
        b.appendTo(frames, 20, "enableScreen_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildBackground_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* g : groups) {
        if (g == nullptr) continue;
        const SOGCanvas canvas = g->ports().getCanvas();
        CFpgaFrameBuilder b(0x15);
        b.group(g->identity().getGroupIdx());
        b.w().put16(24, static_cast<uint16_t>(canvas.width));
        b.w().put16(26, static_cast<uint16_t>(canvas.height));
        b.appendTo(frames, 44, "setBackground_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildFadeInOut_ex(const COutputGroupListView& groupList, const std::vector<COutputGroup*>&,
                                             uint8_t value) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* g : groupList.displayed()) {
        if (g == nullptr) continue;
        const Fade own = fadeOf(g->colour());
        const uint8_t switched = g->ports().getCanvasSwitchState();
        const SOGDoubleCanvasInfo dc = g->ports().getDoubleCanvasInfo();
        // Every frame starts zeroed: a byte the settings leave open stays 0
        // rather than repeating the previous group's.
        CFpgaFrameBuilder b(0x86);
        b.group(g->identity().getGroupIdx());
        if (value == 0) {
            // The fade is on only if the group's own flag and its canvas switch state are both
            // non-zero; the time is sent either way.
            b.w().put8(23, own.flag != 0 && switched != 0 ? 1 : 0);
            b.w().put16(24, own.time);
        } else {
            const Fade partner = partnerFade(groupList, g->ports());
            b.w().put16(24, partner.time);
            if (dc.valid && dc.canvasMode == 1) {
                b.w().put8(22, dc.switchMode);
                // With another canvas selected, byte 23 stays 0. For canvas 1, switch mode 0
                // passes on the switch state and other modes send 1.
                if (dc.selectedCanvas == 1) b.w().put8(23, dc.switchMode == 0 ? switched : 1);
            } else {
                b.w().put8(23, partner.flag);
            }
        }
        b.appendTo(frames, 26, "setFadeInOut_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildPictureAdjust_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* g : groups) {
        CFpgaFrameBuilder b(0x8C);
        // Starts neutral with enable 0. Only pictureAdjustCode sets enable to 1, so null and
        // measuring groups send the adjustment switched off.
        SPictureAdjustCode code;
        if (g != nullptr) {
            b.group(g->getActiveCanvasIdx());
            if (g->colour().getScreenStatus().measuringColorSpace == 0) {
                const SOGPictureAdjust p = g->colour().getPictureAdjust();
                code = pictureAdjustCode(p.hue, p.saturation, p.brightCompensation, p.contrast);
            }
        }
        b.w().put8(17, 0xFF);
        putPictureAdjust(b.w(), code);
        b.appendTo(frames, 33, "setPictureAdjust_ex");
    }
    return frames;
}

std::list<FrameWrapperPtr> buildAddedDelayCnt_ex(const CBasicData& device,
                                               const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    // Read once before the loop, so the frames of one list agree on bypass, which forces their
    // delay to 0.
    const bool zero = device.inBypassMode();
    for (const COutputGroup* g : groups) {
        if (g == nullptr || g->identity().mappedCanvas()) continue;
        CFpgaFrameBuilder b(0x46);
        b.group(g->identity().getGroupIdx());
        b.w().put8(25, zero ? 0 : g->colour().getAddedDelayCnt());
        b.appendTo(frames, 66, "setAddedDelayCnt_ex");
    }
    return frames;
}

void sendAddedDelayCnt(IFrameOutput& output, const CBasicData& device, const std::vector<COutputGroup*>& groups) {
    sendFrameList(output, buildAddedDelayCnt_ex(device, groups));
}
