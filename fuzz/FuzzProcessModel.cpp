// Every fuzz target: the process model the code under test still reads by
// its old names exists before the first input, as the composition root's
// does before the service runs.
#include <cstdint>

#include "support/ProcessModel.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    testsupport::processModel();
    return 0;
}
