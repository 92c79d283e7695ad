#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/OwnersToCome.h"
#include "support/ServiceFixture.h"

using testsupport::ServiceFixture;

// Every upward path the running service takes is wired: the loop threads,
// the start-up job, the board-detection ticks and their frames to the FPGA.
// At exit the service writes every slot's unwired-call counters; each must
// be 0 but those of operations whose owner is still to be built
// (support/OwnersToCome.h, checked by the fixture's stop()).
TEST(ServiceWiring, StartingAndRunningCallsNoUnwiredOperation) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("devicesStartingInfo: start-up task")) << service.logText();
    // A detection tick has sent its requests to the simulated FPGA.
    for (int i = 0; i < 200 && service.root().readFile("/fpga-capture.log").empty(); ++i) usleep(50000);
    EXPECT_FALSE(service.root().readFile("/fpga-capture.log").empty());
    EXPECT_EQ(service.stop(), 0);
    // stop() has checked every counter against the owners to come; the
    // report must be there for that check to mean anything.
    ASSERT_TRUE(service.wroteUnwiredCallReport()) << "no counter report written";
}

// The check itself: an operation outside the owners to come fails the test,
// one of them does not.
TEST(ServiceWiring, TheUnwiredCallCheckFailsOnAnOperationNotAwaitingItsOwner) {
    ServiceFixture service;
    // Any operation still awaiting its owner will do; when none is left,
    // only the failing half applies.
    const std::string awaited =
        testsupport::ownersToCome().empty() ? std::string() : *testsupport::ownersToCome().begin() + " 3\n";
    if (!awaited.empty()) {
        service.root().writeFile("/unwired-calls.log", awaited);
        EXPECT_EQ(service.unwiredCalls().at(*testsupport::ownersToCome().begin()), 3u);
        service.checkUnwiredCalls();
    }
    service.root().writeFile("/unwired-calls.log", awaited + "commands save 2\n");
    EXPECT_NONFATAL_FAILURE(service.checkUnwiredCalls(), "commands save reached its unwired default 2 times");
}
