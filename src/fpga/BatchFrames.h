#pragma once
// The frames that open and close a parameter batch on the FPGA, one per
// output group. Start and end of one batch carry the same number from the
// batch numbers handed in (the FPGA driver's), which buildBatchEnd_ex
// advances. Groups with canvas type 2 come first. Thread-safe: the numbers
// are atomic; start and end built apart may see another batch's number in
// between, so a whole batch is built with wrapInBatch. The output-group list
// handed in (the state's, for the canvases a paced start frame waits on) is
// read without locks on the caller's thread.

#include <cstdint>
#include <list>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "fpga/BatchNumbers.h"

class COutputGroup;
class COutputGroupListView;

// flag set: a type-2 group's frame waits out the fade of the canvas it is
// switched with (its descriptor's interval). Null entries give frames with
// no group.
std::list<FrameWrapperPtr> buildBatchStart_ex(const CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                                              const std::vector<COutputGroup*>& groups, bool flag = false);
// As the start frames, without pacing; then the numbers move on.
std::list<FrameWrapperPtr> buildBatchEnd_ex(CFpgaBatchNumbers& numbers, const std::vector<COutputGroup*>& groups);
// body between one batch's start and end frames, both carrying one number
// that no other batch gets (the numbers move on at once).
std::list<FrameWrapperPtr> wrapInBatch(CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                                       const std::vector<COutputGroup*>& groups, bool flag,
                                       std::list<FrameWrapperPtr> body);
// The same start and end frames for a body put between them by the caller.
struct SBatchEnds {
    std::list<FrameWrapperPtr> start;
    std::list<FrameWrapperPtr> end;
};
SBatchEnds batchEnds(CFpgaBatchNumbers& numbers, const COutputGroupListView& groupList,
                     const std::vector<COutputGroup*>& groups, bool flag);
