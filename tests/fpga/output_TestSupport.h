#pragma once
// The send side the FPGA frame tests record through: the core's frame
// router, handed to the senders and drivers under test as the service hands
// its own, with the output threads and a main loop of its own behind it.
// Built once for the executable (output_environment.cpp); fixtures set its
// threads' sender to a recorder and put it back afterwards.

#include "core/output/OutputManager.h"

class CLibevent;
class IFrameOutput;

namespace fpgatest {

COutputManager& outputManager();

// The router's send side the suite's frames go to.
IFrameOutput& router();

// The loop the threads send through outside a test's recording (its links:
// the FPGA's and the serial lines); a loop of the suite's own, never run.
CLibevent& linkLoop();

// What the threads send through outside a test's recording.
void restoreLinkSender();

}  // namespace fpgatest
