// The unwired-call report holds every slot's counters, the command context's
// and its backup requests' among them, one "<layer> <operation> <calls>"
// line each.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/WiringReport.h"
#include "commands/base/CommandContext.h"
#include "protocol/ProtocolServices.h"

namespace {

// The count the report gives for "<layer> <operation>", or -1 when absent.
long wiringReportCount(const std::string& layer, const std::string& operation) {
    std::istringstream report(unwiredCallReport());
    std::string l;
    std::string op;
    long calls = 0;
    while (report >> l >> op >> calls) {
        if (l == layer && op == operation) return calls;
    }
    return -1;
}

}  // namespace

TEST(WiringReport, TheCommandContextIsCountedLikeEverySlot) {
    const uint64_t before = unwiredCommandContext().calls("rcvFiles");
    // A context of the tests' kind is counted in the same log as the default.
    CUnwiredCommandContext context;
    context.rcvFiles({});
    context.rcvFiles({});
    EXPECT_EQ(wiringReportCount("commands", "rcvFiles"), static_cast<long>(before + 2));
    context.backUp().requestDeleteBackUp(1, 2);
    EXPECT_GE(wiringReportCount("commands", "backUp.requestDeleteBackUp"), 1);
    // The other slots stay in the same report.
    SQuickFileSnapshot snapshot;
    unwiredProtocolServiceDefaults().quickFileState(0, snapshot);
    EXPECT_GE(wiringReportCount("protocol", "quickFileState"), 1);
}
