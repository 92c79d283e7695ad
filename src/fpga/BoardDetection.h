#pragma once
// The board-information requests that the main loop's tick sends once a
// second: all boards over SPI (one report part per call, cycling through the
// parts the FPGA last reported) and one slot through the main-board video
// microcontroller. Both return at once without waiting for an answer. The
// FPGA driver owns the one detection the service runs (app's tick and the
// status reports reach it through app); a test builds its own.

#include <atomic>
#include <cstdint>

class IFrameOutput;

class CBoardDetection {
public:
    // The all-boards request for the next part. Main loop thread.
    void detectAllBoardInfo(IFrameOutput& output);
    // The part count of the newest status report (the status-frame handler;
    // any thread).
    void setReportedBoardInfoPartCount(int32_t count) { m_reportedPartCount.store(count); }
    // The part index the next all-boards request will ask for.
    uint16_t nextBoardInfoPart() const { return m_nextPart; }

private:
    std::atomic<int32_t> m_reportedPartCount{0};
    uint16_t m_nextPart = 0;  // main loop thread
};

// The one-slot request; it keeps no state.
void detectOneBoardInfo(IFrameOutput& output, int slot);
