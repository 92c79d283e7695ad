/*
 * Turns model brightness, held in steps of 1/10000, into byte records and packs them into FPGA
 * frames. The build functions walk boards or groups and return frames; the send functions look up
 * the boards where needed and pass the frames on. Each port becomes one 8-byte record, whose
 * colour gains combine the group's own gains with the white-balance gains from CColorTempGain.
 * Video outputs are scaled linearly, while netports normally go through a power curve. A frame
 * that cannot be finished is left out and the remaining ones still go.
 */
#include "fpga/BrightnessFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fpga/ColorTemperature.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/FpgaWriteReactions.h"

namespace {

constexpr uint8_t kBrightCommand = 0x80;
constexpr uint8_t kAutoBrightCommand = 0x58;
constexpr size_t kRecordsOffset = 22;
constexpr size_t kRecordSize = 8;
constexpr size_t kVideoOutputRecords = 11;
constexpr size_t kNetportSlotMax = 40;
constexpr size_t kNetportAreaMask = 0x7F8;  // 8 records per port count, modulo 256 ports
constexpr float kPerByte = 39.22f;          // 10000 / 255

using Record = std::array<uint8_t, kRecordSize>;

// Truncation into a byte: values beyond 255 (gains above 100 %) saturate
// instead of wrapping to a dark value.
uint8_t toByte(float v) {
    // NaN and both infinities become 0, so a failed calculation upstream darkens the channel; the
    // test must come first because casting such a value to an integer is undefined.
    if (!std::isfinite(v) || v <= 0.0f) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

uint16_t groupBright(const COutputGroupColour& group) { return static_cast<uint16_t>(group.getBright() & 0xFFFF); }

SColorGains groupGains(const COutputGroupColour& group) {
    SColorGains k;
    CColorTempGain(&group).getColorTempGain(group.getColorTemperature().temperature, k.r, k.g, k.b);
    return k;
}

Record videoOutputRecord(const COutputPortSimulator& port) {
    Record r{};
    const float portBright = port.getBright();
    const COutputGroup* group = port.getOutputGroup();
    // A port without a group has only its own brightness to send: 10000 / 39.22 + 0.5 is 255.47,
    // which truncates to 255.
    if (group == nullptr) {
        r = {toByte(portBright / kPerByte + 0.5f), 255, 255, 255};
    } else if (group->colour().isMeasuringColorSpace()) {
        r = {0xFF, 0xFF, 0xFF, 0xFF};
    } else {
        const SOGColorTemperature ct = group->colour().getColorTemperature();
        const SColorGains k = groupGains(group->colour());
        // Both brightnesses multiply: a group at 5000 on a port at 8000 gives 4000, and 4000 /
        // 39.22 + 0.5 = 102.49 is sent as 102. Bytes 4 to 7 of the record stay 0.
        r[0] = toByte(static_cast<float>(groupBright(group->colour())) / 10000.0f * portBright / kPerByte + 0.5f);
        r[1] = toByte(static_cast<float>(ct.redGain) / kPerByte * k.r);
        r[2] = toByte(static_cast<float>(ct.greenGain) / kPerByte * k.g);
        r[3] = toByte(static_cast<float>(ct.blueGain) / kPerByte * k.b);
    }
    return r;
}

Record netportRecord(const COutputPortSimulator& port) {
    Record r{};
    const COutputGroup* group = port.getOutputGroup();
    uint8_t bright = 255, red = 255, green = 255, blue = 255;
    bool betterGray = false;
    if (group != nullptr) {
        const SOGColorTemperature ct = group->colour().getColorTemperature();
        const SColorGains k = groupGains(group->colour());
        const float gb = groupBright(group->colour());
        betterGray = (ct.flags & 0x02) != 0;
        // The flag picks a linear scale; without it brightness and gains follow a 0.4 power curve,
        // which lifts the low end. A group brightness of 5000 becomes 127 here and 193 on the
        // curve.
        if (betterGray) {
            bright = toByte(gb / kPerByte + 0.5f);
            red = toByte(ct.redGain / kPerByte * k.r + 0.5f);
            green = toByte(ct.greenGain / kPerByte * k.g + 0.5f);
            blue = toByte(ct.blueGain / kPerByte * k.b + 0.5f);
        } else {
            bright = toByte(255.0f * std::pow(gb / 10000.0f, 0.4f) + 0.5f);
            red = toByte(255.0f * std::pow(k.r * ct.redGain / 10000.0f, 0.4f) + 0.5f);
            green = toByte(255.0f * std::pow(k.g * ct.greenGain / 10000.0f, 0.4f) + 0.5f);
            blue = toByte(255.0f * std::pow(k.b * ct.blueGain / 10000.0f, 0.4f) + 0.5f);
        }
    }
    if (group != nullptr && group->colour().isMeasuringColorSpace()) {
        r = {0xFF, 0xFF, 0xFF, 0xFF};
    } else {
        // The port's own brightness is applied after the curve, linearly: a byte of 193 on a port
        // at 5000 gives 96.5, sent as 96. Without a group the starting byte is 255.
        r = {toByte(static_cast<float>(bright) * port.getBright() / 10000.0f), red, green, blue};
    }
    // Written last because the assignments above replace the whole record and zero this byte; the
    // flag therefore also survives when the group is measuring its colour space.
    r[4] = betterGray ? 1 : 0;
    return r;
}

std::vector<COutputBoardSimulator*> asOutputBoards(const std::vector<CSubBoardSimulator*>& boards) {
    std::vector<COutputBoardSimulator*> out;
    for (CSubBoardSimulator* b : boards) {
        // The cast drops null entries and boards of other kinds, so the result can be shorter than
        // the input.
        if (auto* o = dynamic_cast<COutputBoardSimulator*>(b)) out.push_back(o);
    }
    return out;
}

// The valid LED output boards of the tree.
std::vector<COutputBoardSimulator*> netportBoards(const CDeviceSimulator& tree) {
    return asOutputBoards(tree.getNetportBoardList(true));
}

void postEach(IFrameOutput& output, const std::list<FrameWrapperPtr>& frames) {
    // Each frame travels in a list of its own, in order, unlike sendNetportBright, which hands
    // over all its frames as one list.
    for (const FrameWrapperPtr& f : frames) sendFrameList(output, {f});
}

}  // namespace

std::list<FrameWrapperPtr> outputVideoBrightFrames(const std::vector<COutputBoardSimulator*>& boards) {
    std::list<FrameWrapperPtr> frames;
    // Kept across boards; slots that no board has filled yet go out as zeros.
    std::array<uint8_t, kVideoOutputRecords * kRecordSize> area{};
    for (COutputBoardSimulator* board : boards) {
        if (board == nullptr) continue;
        const std::vector<COutputPortSimulator*> ports = board->getPorts();
        if (ports.size() > kVideoOutputRecords) {
            logging::warn("setOutputVideoBright: board {} has {} ports, the frame carries {}", board->getSlot(),
                         ports.size(), kVideoOutputRecords);
        }
        for (size_t i = 0; i < ports.size() && i < kVideoOutputRecords; ++i) {
            // The index still advances past a null port, so later ports keep their own record
            // position.
            if (ports[i] == nullptr) continue;
            const Record r = videoOutputRecord(*ports[i]);
            std::copy(r.begin(), r.end(), area.begin() + static_cast<ptrdiff_t>(i * kRecordSize));
        }
        CFpgaFrameBuilder b(kBrightCommand);
        b.interval(2).group(0);
        b.w().put8(17, 0x02);
        b.w().putBytes(kRecordsOffset, area.data(), area.size());
        if (!b.finish(kRecordsOffset + area.size())) continue;
        frames.push_back(wrapFpgaFrame(b.frame(), "setOutputVideoBright"));
    }
    return frames;
}

void sendOutputVideoBright(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType) {
    std::vector<CSubBoardSimulator*> boards;
    // If the single-board lookup finds nothing, the list stays empty and no frame is sent.
    if (slot == 0xFFFF) {
        boards = tree.getVideoOutputBoardList(true);
    } else if (CSubBoardSimulator* board = tree.getVideoOutputBoard(slot, boardType, true)) {
        boards.push_back(board);
    }
    postEach(output, outputVideoBrightFrames(asOutputBoards(boards)));
}

std::list<FrameWrapperPtr> buildNetportBright_ex(const CDeviceSimulator& tree) {
    std::list<FrameWrapperPtr> frames;
    std::array<uint8_t, kNetportAreaMask> area{};
    for (COutputBoardSimulator* board : netportBoards(tree)) {
        const std::vector<CNetportSimulator*> ports = board->getNetportList();
        for (CNetportSimulator* port : ports) {
            if (port == nullptr) continue;
            // The record's place comes from the port's ordinal, not from its position in the list.
            // Ordinals of 40 and above share slot 40, where the last one written stays; the cap
            // also keeps the copy inside the area.
            const size_t s = std::min<size_t>(port->getPortOrdinal(), kNetportSlotMax);
            const Record r = netportRecord(*port);
            std::copy(r.begin(), r.end(), area.begin() + static_cast<ptrdiff_t>(s * kRecordSize));
        }
        // The length follows the number of ports: 16 ports give 128 bytes, covering slots 0 to 15.
        // The mask equals the size of the area, so the writer cannot read past its end.
        const size_t length = (ports.size() * kRecordSize) & kNetportAreaMask;
        CFpgaFrameBuilder b(kBrightCommand);
        b.interval(2).group(0);
        b.w().put8(17, 0x01);
        b.w().putBytes(kRecordsOffset, area.data(), length);
        if (!b.finish(kRecordsOffset + length)) continue;
        frames.push_back(wrapFpgaFrame(b.frame(), "setNetportBright_ex"));
    }
    return frames;
}

void sendNetportBright(IFrameOutput& output, IFpgaWriteReactions& reactions, const CDeviceSimulator& tree) {
    // Must come before the build: netportRecord reads each port's stored brightness, and in the
    // reverse order the frames would carry the values from before the update.
    reactions.applyNetportGroupBright();
    sendFrameList(output, buildNetportBright_ex(tree));
}

std::list<FrameWrapperPtr> buildOGAutoBright_ex(const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> frames;
    for (const COutputGroup* group : groups) {
        if (group == nullptr) continue;
        const uint16_t autoBright = group->colour().getAutoBright();
        CFpgaFrameBuilder b(kAutoBrightCommand);
        b.group(group->identity().getGroupIdx());
        // Low byte first: 300 (0x012C) goes out as 0x2C, then 0x01.
        b.w().put8(21, static_cast<uint8_t>(autoBright & 0xFF));
        b.w().put8(22, static_cast<uint8_t>(autoBright >> 8));
        if (!b.finish(31)) continue;
        frames.push_back(wrapFpgaFrame(b.frame(), "setOGAutoBright"));
    }
    return frames;
}

void sendOGAutoBright(IFrameOutput& output, const std::vector<COutputGroup*>& groups) {
    postEach(output, buildOGAutoBright_ex(groups));
}

std::list<FrameWrapperPtr> buildAutoBright_ex(const CBasicData& device) {
    const uint16_t autoBright = device.getAutoBright();
    // Same layout as the per-group frame, but no group is set on the builder.
    CFpgaFrameBuilder b(kAutoBrightCommand);
    b.w().put8(21, static_cast<uint8_t>(autoBright & 0xFF));
    b.w().put8(22, static_cast<uint8_t>(autoBright >> 8));
    // An empty list makes sendAutoBright send nothing.
    if (!b.finish(31)) return {};
    return {wrapFpgaFrame(b.frame(), "setAutoBright")};
}

void sendAutoBright(IFrameOutput& output, const CBasicData& device) { postEach(output, buildAutoBright_ex(device)); }
