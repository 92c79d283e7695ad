#pragma once
// The board-information requests to the FPGA that the main loop's tick posts
// once a second. Both return at once without waiting for an answer. Main
// loop thread.

void detectAllBoardInfo();
void detectOneBoardInfo(int slot);
