/*
 * Passes outbound frames to the output manager one at a time, drops received ones, and measures
 * time on the steady clock from its own construction.
 */
#include "core/FrameRouter.h"

#include "core/AppContext.h"
#include "core/OutputManager.h"

CFrameRouter::CFrameRouter() : m_origin(std::chrono::steady_clock::now()) {}

CFrameRouter::~CFrameRouter() = default;

void CFrameRouter::routeFrame(std::shared_ptr<_stFrameWrapper> frame) {
    // No parser is attached yet: received frames are dropped.
    (void)frame;
}

void CFrameRouter::sendRawFrame(std::shared_ptr<_stFrameWrapper> frame) {
    if (!frame) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Asked for at each send; with no output manager the frame is dropped without a log line.
    COutputManager* output = getAppContext()->getOutputManager();
    if (output != nullptr) output->setOutputFrameWrapper(frame);
}

int64_t CFrameRouter::getElapsedUs() const {
    // The division cuts the fraction: 1999 ns gives 1.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_origin).count() /
           1000;
}
