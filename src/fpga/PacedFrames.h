#pragma once
// FPGA frames that need the device's gap after them (the EDIDs): built where
// the model is read (the loop), sent with their pauses by a thread that may
// wait (the FPGA driver's lane, a worker). A step with no frame is a pause
// alone. Values; no thread of their own.

#include <chrono>
#include <memory>
#include <vector>

struct SFrame;
class IFrameOutput;

struct SPacedFrame {
    std::shared_ptr<const SFrame> frame;  // null: only the pause
    const char* name = "";                // the builder's name, as logged
    std::chrono::milliseconds pauseAfter{0};
};
using SPacedFrames = std::vector<SPacedFrame>;

// Sends each frame and waits its pause on the calling thread, which is
// never the main loop's (the pause refuses it).
void sendPacedFrames(IFrameOutput& output, const SPacedFrames& steps);
