#pragma once
// The send side the FPGA frame tests record through: the core's frame
// router, installed as the router's send slot (frameOutput()) as the
// service installs it, with the output threads and a main loop of its own
// behind it. Built once for
// the executable (output_environment.cpp); fixtures set its threads' sender
// to a recorder and put it back afterwards.

#include "core/output/OutputManager.h"

class CLibevent;

namespace fpgatest {

COutputManager& outputManager();

// The loop the threads send through outside a test's recording (its links:
// the FPGA's and the serial lines); a loop of the suite's own, never run.
CLibevent& linkLoop();

// What the threads send through outside a test's recording.
void restoreLinkSender();

}  // namespace fpgatest
