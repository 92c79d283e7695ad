#pragma once
// The board-information requests that the main loop's tick sends once a
// second: all boards over SPI (one report part per call, cycling through the
// parts the FPGA last reported) and one slot through the main-board video
// microcontroller. Both return at once without waiting for an answer. Main
// loop thread; the part count is an atomic the status-frame handler writes.

#include <cstdint>

void detectAllBoardInfo();
void detectOneBoardInfo(int slot);

// The part count of the newest status report (written by the status-frame
// handler).
void setReportedBoardInfoPartCount(int32_t count);
// The part index the next all-boards request will ask for.
uint16_t nextBoardInfoPart();
