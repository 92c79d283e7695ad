// chassis.json as the simulated FPGA reads it: any text either builds whole
// board records (each exactly one record long, packed into status parts) or
// is refused with the last good chassis kept.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "platform/SimulatedChassis.h"
#include "platform/SimulatedFpgaReports.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(chassis) {
    static bool ready = (fuzzsupport::quietLogging(), true);
    (void)ready;
    platform::SimulatedChassis chassis;
    if (!chassis.initFromText(std::string(reinterpret_cast<const char*>(data), size))) {
        if (!chassis.records().empty()) std::abort();
        return 0;
    }
    for (const auto& record : chassis.records()) {
        if (record.size() != platform::SimulatedChassis::kRecordSize) std::abort();
    }
    platform::SimulatedFpgaReports::buildParts(chassis.records());
    return 0;
}
