#include "fpga/BatchFrames.h"

#include "platform/Log.h"

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/output_group/OutputGroup.h"
#include "model/output_group/OutputGroupListView.h"

namespace {

constexpr uint8_t kCmdBatchStart = 0x48;
constexpr uint8_t kCmdBatchEnd = 0x49;
constexpr size_t kBatchFrameLength = 24;

int32_t fadeTimeOf(const COutputGroupColour& g) { return static_cast<int32_t>((g.getFadeInOut() >> 8) & 0xFFFF); }

// How long a type-2 group's batch start waits: the fade of the canvas that
// is faded (its own in canvas mode 1, else its mapped canvas's) plus 50 ms.
int32_t switchWait(const COutputGroupListView& groupList, const COutputGroup& g) {
    const SOGDoubleCanvasInfo dc = g.ports().getDoubleCanvasInfo();
    if (!dc.valid) return 0;
    if (dc.canvasMode == 1) return fadeTimeOf(g.colour()) + 50;
    const COutputGroup* mapped = groupList.find(dc.mapCanvas);
    return mapped != nullptr ? fadeTimeOf(mapped->colour()) + 50 : 0;
}

void addBatchFrame(std::list<FrameWrapperPtr>& frames, uint8_t command, const COutputGroup* g, int32_t interval,
                   uint16_t number, const char* name) {
    CFpgaFrameBuilder b(command);
    if (g != nullptr) b.group(g->identity().getGroupIdx());
    b.interval(interval);
    b.w().put16(19, number);
    b.appendTo(frames, kBatchFrameLength, name);
}

// Type-2 groups first, then the rest (null entries included) in order.
// Paced frames read the mapped canvases in groupList; unpaced ones need none.
std::list<FrameWrapperPtr> batchFrames(const COutputGroupListView* groupList, const std::vector<COutputGroup*>& groups,
                                       uint8_t command, bool paced, uint16_t number, const char* name) {
    std::list<FrameWrapperPtr> frames;
    std::vector<const COutputGroup*> rest;
    for (const COutputGroup* g : groups) {
        if (g != nullptr && g->identity().mappedCanvas()) {
            addBatchFrame(frames, command, g, paced && groupList != nullptr ? switchWait(*groupList, *g) : 0, number,
                          name);
        } else {
            rest.push_back(g);
        }
    }
    for (const COutputGroup* g : rest) addBatchFrame(frames, command, g, 0, number, name);
    return frames;
}

}  // namespace

std::list<FrameWrapperPtr> buildBatchStart_ex(const CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                                              const std::vector<COutputGroup*>& groups, bool flag) {
    return batchFrames(&groupList, groups, kCmdBatchStart, flag, static_cast<uint16_t>(numbers.current()),
                       "setBatchStart_ex");
}

std::list<FrameWrapperPtr> buildBatchEnd_ex(CFpgaBatchNumbers& numbers, const std::vector<COutputGroup*>& groups) {
    auto frames = batchFrames(nullptr, groups, kCmdBatchEnd, false, static_cast<uint16_t>(numbers.current()),
                              "setBatchEnd_ex");
    numbers.advance();
    return frames;
}

SBatchEnds batchEnds(CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                     const std::vector<COutputGroup*>& groups, bool flag) {
    // One number taken and advanced in one step: another batch built at the
    // same time gets the next number, never a share of this one.
    const uint16_t number = numbers.take();
    return {batchFrames(&groupList, groups, kCmdBatchStart, flag, number, "setBatchStart_ex"),
            batchFrames(nullptr, groups, kCmdBatchEnd, false, number, "setBatchEnd_ex")};
}

std::list<FrameWrapperPtr> wrapInBatch(CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                                       const std::vector<COutputGroup*>& groups, bool flag,
                                       std::list<FrameWrapperPtr> body) {
    SBatchEnds ends = batchEnds(numbers, groupList, groups, flag);
    std::list<FrameWrapperPtr> frames = std::move(ends.start);
    frames.splice(frames.end(), body);
    frames.splice(frames.end(), ends.end);
    return frames;
}
