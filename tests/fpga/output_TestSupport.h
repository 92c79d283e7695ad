#pragma once
// The send side the FPGA frame tests record through: the core's frame
// router, installed as the router's send slot (frameOutput()) as the
// service installs it, with the output threads behind it. Built once for
// the executable (output_environment.cpp); fixtures set its threads' sender
// to a recorder and put it back afterwards.

#include "core/output/OutputManager.h"

namespace fpgatest {

COutputManager& outputManager();

// What the threads send through outside a test's recording.
void restoreLinkSender();

}  // namespace fpgatest
