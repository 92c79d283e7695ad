#pragma once
// The frames an output frame would put on the wire, as a recording frame
// output sees it: a picture batch's picture elements make their frames only
// when they are sent, so they are made here. Any thread.

#include <memory>

#include "core/output/OutputFrame.h"
#include "fpga/PictureFrames.h"

namespace testsupport {

inline FrameWrapperList sentWrappers(const std::shared_ptr<COutputBaseFrame>& frame) {
    if (auto* batch = dynamic_cast<COutputPictureBatch*>(frame.get())) return batch->buildAll();
    return frame->getFrameWrappers();
}

}  // namespace testsupport
