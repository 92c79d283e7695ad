#pragma once
// The unwired-call counters of every service slot, written out at the end of
// a development-mode run so that a test of the running service can check
// that nothing upward went unwired. Main thread, after the loop has ended.

#include <string>

// "<layer> <operation> <calls>" per line, every operation that reached an
// unwired default.
std::string unwiredCallReport();
// In development mode, writes the report to "unwired-calls.log" at the top
// of the data root; on the device it does nothing.
void writeUnwiredCallReport();
