#include "fpga/BoardDetection.h"

// The request frames are built here by the FPGA parameter link.
void detectAllBoardInfo() {}

void detectOneBoardInfo(int) {}
