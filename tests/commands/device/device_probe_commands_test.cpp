// Registration of the command classes, the heartbeat, the device search,
// the readiness probe and the empty stubs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "commands/device/DataBlockRead.h"
#include "commands/base/HostCommand.h"
#include "commands/device/DeviceProbeCommands.h"
#include "core/logging/LogBudget.h"
#include "core/frames/BaseFrameFactory.h"
#include "protocol/HostToArmBaseFrame.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "commands/reads_TestSupport.h"
#include "support/LogCapture.h"

using namespace readstest;

namespace {

// Every class of classes 0x00, 0x04 and 0x0B and the heartbeat, as the
// command index lists them.
const char* const kExpectedClasses[] = {
    "CHostToArmFrame000100", "CHostToArmFrame000200", "CHostToArmFrame000600", "CHostToArmFrame000700",
    "CHostToArmFrame000801", "CHostToArmFrame000802", "CHostToArmFrame000803", "CHostToArmFrame000804",
    "CHostToArmFrame001000", "CHostToArmFrame001100", "CHostToArmFrame001200", "CHostToArmFrame001300",
    "CHostToArmFrame001400", "CHostToArmFrame001501", "CHostToArmFrame001502", "CHostToArmFrame001503",
    "CHostToArmFrame001504", "CHostToArmFrame001505", "CHostToArmFrame001506", "CHostToArmFrame001507",
    "CHostToArmFrame001508", "CHostToArmFrame001509", "CHostToArmFrame00150a", "CHostToArmFrame001600",
    "CHostToArmFrame001900", "CHostToArmFrame001c01", "CHostToArmFrame001c02", "CHostToArmFrame001c03",
    "CHostToArmFrame001c04", "CHostToArmFrame001c05", "CHostToArmFrame001d01", "CHostToArmFrame001d02",
    "CHostToArmFrame001d10", "CHostToArmFrame001d11", "CHostToArmFrame001d12", "CHostToArmFrame001d13",
    "CHostToArmFrame001e01", "CHostToArmFrame001e02", "CHostToArmFrame001f00", "CHostToArmFrame002001",
    "CHostToArmFrame002002", "CHostToArmFrame002003", "CHostToArmFrame002004", "CHostToArmFrame002005",
    "CHostToArmFrame002101", "CHostToArmFrame004000", "CHostToArmFrame004100", "CHostToArmFrame004200",
    "CHostToArmFrame004300", "CHostToArmFrame004601", "CHostToArmFrame004c01", "CHostToArmFrame004c02",
    "CHostToArmFrame004d00", "CHostToArmFrame005000", "CHostToArmFrame005100", "CHostToArmFrame005200",
    "CHostToArmFrame005300", "CHostToArmFrame005400", "CHostToArmFrame005500", "CHostToArmFrame005600",
    "CHostToArmFrame005700", "CHostToArmFrame005800", "CHostToArmFrame005900", "CHostToArmFrame005a00",
    "CHostToArmFrame005c00", "CHostToArmFrame005d00", "CHostToArmFrame005e00", "CHostToArmFrame005f01",
    "CHostToArmFrame005f02", "CHostToArmFrame005f03", "CHostToArmFrame005f04", "CHostToArmFrame006000",
    "CHostToArmFrame006100", "CHostToArmFrame006200", "CHostToArmFrame006311", "CHostToArmFrame006500",
    "CHostToArmFrame006601", "CHostToArmFrame006602", "CHostToArmFrame006603", "CHostToArmFrame006604",
    "CHostToArmFrame006701", "CHostToArmFrame006702", "CHostToArmFrame006703", "CHostToArmFrame006704",
    "CHostToArmFrame006705", "CHostToArmFrame006706", "CHostToArmFrame006801", "CHostToArmFrame006802",
    "CHostToArmFrame006a01", "CHostToArmFrame006a02", "CHostToArmFrame006a03", "CHostToArmFrame006a04",
    "CHostToArmFrame006a05", "CHostToArmFrame008000", "CHostToArmFrame008101", "CHostToArmFrame008102",
    "CHostToArmFrame008103", "CHostToArmFrame008104", "CHostToArmFrame008105", "CHostToArmFrame008106",
    "CHostToArmFrame008107", "CHostToArmFrame008108", "CHostToArmFrame008109", "CHostToArmFrame00810a",
    "CHostToArmFrame00810b", "CHostToArmFrame00810c", "CHostToArmFrame008140", "CHostToArmFrame008200",
    "CHostToArmFrame008405", "CHostToArmFrame008406", "CHostToArmFrame008407", "CHostToArmFrame008601",
    "CHostToArmFrame008602", "CHostToArmFrame008603", "CHostToArmFrame008604", "CHostToArmFrame009e01",
    "CHostToArmFrame009e02", "CHostToArmFrame009e03", "CHostToArmFrame009e04", "CHostToArmFrame009e05",
    "CHostToArmFrame009e06", "CHostToArmFrame009e07", "CHostToArmFrame009f00", "CHostToArmFrame00a000",
    "CHostToArmFrame00a101", "CHostToArmFrame00a102", "CHostToArmFrame00a103", "CHostToArmFrame00a104",
    "CHostToArmFrame00a201", "CHostToArmFrame00a202", "CHostToArmFrame00a203", "CHostToArmFrame00a204",
    "CHostToArmFrame00a300", "CHostToArmFrame00a901", "CHostToArmFrame00a902", "CHostToArmFrame00a903",
    "CHostToArmFrame00cb00", "CHostToArmFrame00cd00", "CHostToArmFrame00eb00", "CHostToArmFrame00ee00",
    "CHostToArmFrame999900", "CHostToArmFrame040100", "CHostToArmFrame040200", "CHostToArmFrame040300",
    "CHostToArmFrame040400", "CHostToArmFrame040500", "CHostToArmFrame040600", "CHostToArmFrame040701",
    "CHostToArmFrame040702", "CHostToArmFrame040703", "CHostToArmFrame040704", "CHostToArmFrame040705",
    "CHostToArmFrame042001", "CHostToArmFrame042002", "CHostToArmFrame042003", "CHostToArmFrame042004",
    "CHostToArmFrame042005", "CHostToArmFrame042006", "CHostToArmFrame042007", "CHostToArmFrame042008",
    "CHostToArmFrame044000", "CHostToArmFrame044100", "CHostToArmFrame044200", "CHostToArmFrame044300",
    "CHostToArmFrame044400", "CHostToArmFrame044500", "CHostToArmFrame044600", "CHostToArmFrame044700",
    "CHostToArmFrame044800", "CHostToArmFrame044900", "CHostToArmFrame044a00", "CHostToArmFrame044b01",
    "CHostToArmFrame044b02", "CHostToArmFrame044b03", "CHostToArmFrame044b04", "CHostToArmFrame044c01",
    "CHostToArmFrame044c02", "CHostToArmFrame044c03", "CHostToArmFrame044c04", "CHostToArmFrame044c05",
    "CHostToArmFrame044d01", "CHostToArmFrame044d02", "CHostToArmFrame044d03", "CHostToArmFrame044d04",
    "CHostToArmFrame044d05", "CHostToArmFrame044d06", "CHostToArmFrame044e00", "CHostToArmFrame044f00",
    "CHostToArmFrame046001", "CHostToArmFrame046002", "CHostToArmFrame046010", "CHostToArmFrame046101",
    "CHostToArmFrame046102", "CHostToArmFrame046103", "CHostToArmFrame048001", "CHostToArmFrame04e001",
    "CHostToArmFrame04e002", "CHostToArmFrame04e003", "CHostToArmFrame04e004", "CHostToArmFrame04e005",
    "CHostToArmFrame0b0100", "CHostToArmFrame0b0200", "CHostToArmFrame0b3000", "CHostToArmFrame0b3100",
    "CHostToArmFrame0b3200", "CHostToArmFrame0b3300", "CHostToArmFrame0b3401", "CHostToArmFrame0b3402",
    "CHostToArmFrame0b3403", "CHostToArmFrame0b3601", "CHostToArmFrame0b3602", "CHostToArmFrame0b3701",
    "CHostToArmFrame0b3702", "CHostToArmFrame0bce00", "CHostToArmFrame0bed00",
};


// Builds the 16-byte search request shared by the identity and flood tests. The eight leading
// bytes are fixed and the resize fills the rest with zeros. The 0x10 at index 3 equals the full
// size of 16, so padding to another length means changing that byte too.
std::vector<uint8_t> searchFrame() {
    std::vector<uint8_t> f = {0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC};
    f.resize(16, 0);
    return f;
}

}  // namespace

// Walks the whole list and checks three things per name: that it is registered, that the factory
// can build it, and that the object reports the same name. The last check catches a class
// registered under its neighbour's name, which the first two would let through.
TEST(ReadsRegistration, EveryListedClassResolves) {
    ParserHarness harness;
    // The sum follows the order of the table: 140 names of class 0x00, the one heartbeat 999900,
    // 59 of class 0x04 and 15 of class 0x0B, 215 in all. A name added to or removed from the table
    // must change the matching term, or this check fails.
    EXPECT_EQ(std::size(kExpectedClasses), 140u + 1u + 59u + 15u);
    for (const char* name : kExpectedClasses) {
        EXPECT_TRUE(CBaseFrameFactory::isRegistered(name)) << name;
        // The factory hands back a raw pointer that the caller owns, so it goes straight into a
        // unique_ptr. The null check after it is an ASSERT because the next line dereferences the
        // object.
        std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(object->getClassName(), name);
    }
    // The unique_ptr here is a temporary that lives until the comparison is done, so the cast
    // looks at a live object and the object is deleted afterwards. Keeping the cast pointer in a
    // variable instead would leave it dangling. 040500 stands for the class 0x04 names, which must
    // share the CHostToArmFrame04 base.
    EXPECT_NE(dynamic_cast<CHostToArmFrame04*>(
                  std::unique_ptr<CObject>(CBaseFrameFactory::createObject("CHostToArmFrame040500")).get()),
              nullptr);
    // The heartbeat carries the number 9999 but is built on the class 0x00 base, so its base
    // cannot be told from the digits of its name.
    EXPECT_NE(dynamic_cast<CHostToArmFrame00*>(
                  std::unique_ptr<CObject>(CBaseFrameFactory::createObject("CHostToArmFrame999900")).get()),
              nullptr);
}

// Splits the expected names into real classes and stubs, then tries to overwrite a real one with a
// stub. The split is exact: when a stub gets a real implementation its name has to be added to the
// array below, otherwise the loop still expects a stub and fails.
TEST(ReadsRegistration, RealClassesAreNotStubsAndAStubCannotReplaceThem) {
    ParserHarness harness;
    const char* const real[] = {"CHostToArmFrame000100", "CHostToArmFrame000200", "CHostToArmFrame999900",
                                "CHostToArmFrame00eb00", "CHostToArmFrame008200", "CHostToArmFrame001000",
                                "CHostToArmFrame001100", "CHostToArmFrame001200", "CHostToArmFrame001300",
                                "CHostToArmFrame001400", "CHostToArmFrame001600", "CHostToArmFrame002001",
                                "CHostToArmFrame002002", "CHostToArmFrame002003", "CHostToArmFrame002004",
                                "CHostToArmFrame002005", "CHostToArmFrame002101", "CHostToArmFrame005100",
                                "CHostToArmFrame005200", "CHostToArmFrame006801", "CHostToArmFrame006802",
                                "CHostToArmFrame004200", "CHostToArmFrame001900", "CHostToArmFrame001e01",
                                "CHostToArmFrame001e02", "CHostToArmFrame004100", "CHostToArmFrame004601",
                                "CHostToArmFrame004c01", "CHostToArmFrame004c02", "CHostToArmFrame005600",
                                "CHostToArmFrame005700", "CHostToArmFrame005800", "CHostToArmFrame005900",
                                "CHostToArmFrame005a00", "CHostToArmFrame005f01", "CHostToArmFrame005f02",
                                "CHostToArmFrame005f03", "CHostToArmFrame005f04", "CHostToArmFrame006200",
                                "CHostToArmFrame006311", "CHostToArmFrame006500", "CHostToArmFrame006601",
                                "CHostToArmFrame006602", "CHostToArmFrame006603", "CHostToArmFrame006604",
                                "CHostToArmFrame006a01", "CHostToArmFrame006a02", "CHostToArmFrame006a03",
                                "CHostToArmFrame006a04", "CHostToArmFrame006a05", "CHostToArmFrame00a901",
                                "CHostToArmFrame00a903", "CHostToArmFrame00cb00", "CHostToArmFrame00cd00",
                                // files, image library, flash and receiving-card files
                                "CHostToArmFrame000600", "CHostToArmFrame000801", "CHostToArmFrame000802",
                                "CHostToArmFrame000803", "CHostToArmFrame000804", "CHostToArmFrame001c01",
                                "CHostToArmFrame001c03", "CHostToArmFrame001c04", "CHostToArmFrame001c05",
                                "CHostToArmFrame001d01", "CHostToArmFrame001d02", "CHostToArmFrame001d10",
                                "CHostToArmFrame001d11", "CHostToArmFrame001d12", "CHostToArmFrame001d13",
                                "CHostToArmFrame008601", "CHostToArmFrame008602", "CHostToArmFrame008603",
                                "CHostToArmFrame008604", "CHostToArmFrame009e01", "CHostToArmFrame009e02",
                                "CHostToArmFrame009e03", "CHostToArmFrame009e04", "CHostToArmFrame009e05",
                                "CHostToArmFrame009e06", "CHostToArmFrame009e07", "CHostToArmFrame00a101",
                                "CHostToArmFrame00a102", "CHostToArmFrame00a104",
                                // input videos and output boards
                                "CHostToArmFrame040100", "CHostToArmFrame040200", "CHostToArmFrame040300",
                                "CHostToArmFrame040400", "CHostToArmFrame040600", "CHostToArmFrame040701",
                                "CHostToArmFrame040702", "CHostToArmFrame040703", "CHostToArmFrame040704",
                                "CHostToArmFrame040705", "CHostToArmFrame044000", "CHostToArmFrame044100",
                                "CHostToArmFrame044200", "CHostToArmFrame044300", "CHostToArmFrame044400",
                                "CHostToArmFrame044500", "CHostToArmFrame044600", "CHostToArmFrame044700",
                                "CHostToArmFrame044800", "CHostToArmFrame044900", "CHostToArmFrame044a00",
                                "CHostToArmFrame046101", "CHostToArmFrame046102", "CHostToArmFrame046103",
                                "CHostToArmFrame048001", "CHostToArmFrame0b0200", "CHostToArmFrame0b3000",
                                "CHostToArmFrame0b3100", "CHostToArmFrame0b3200", "CHostToArmFrame0b3300",
                                "CHostToArmFrame0b3401", "CHostToArmFrame0b3402", "CHostToArmFrame0b3403"};
    // Checks both directions at once. A name found in the array must not be a stub, and a name
    // missing from it must be one: 000600 is in the array, so isStub must be false, while 000700
    // is not, so it must be true. A name that stands only in the array and not in kExpectedClasses
    // is never looked at.
    for (const char* name : kExpectedClasses) {
        // One side is turned into a std::string so that the characters are compared. Comparing two
        // const char pointers would compare addresses, which need not match for equal literals in
        // two arrays.
        const bool isReal = std::find_if(std::begin(real), std::end(real), [&](const char* r) {
                                return std::string(r) == name;
                            }) != std::end(real);
        EXPECT_EQ(CBaseFrameFactory::isStub(name), !isReal) << name;
    }
    testsupport::LogCapture log;
    // The number 0x000100 corresponds to the name ending in 000100, its six hex digits with the
    // leading zeros kept. That name already has a real class, so the call has to return false and
    // log the refusal.
    EXPECT_FALSE(CBaseFrameFactory::registerStub(0x000100, createFrameObject<CHostToArmEmptyStub<CHostToArmFrame00>>));
    EXPECT_TRUE(log.contains("stub for CHostToArmFrame000100 refused"));
    // The refusal alone does not prove that the old entry survived. Building the object once more
    // and casting it to the concrete class shows that the factory still uses the real creator.
    std::unique_ptr<CObject> read(CBaseFrameFactory::createObject("CHostToArmFrame000100"));
    EXPECT_NE(dynamic_cast<CHostToArmFrame000100*>(read.get()), nullptr);
    // Registering every family again changes nothing and complains of nothing.
    testsupport::LogCapture again;
    // This needs its own capture, because the first one already holds the word "refused" from the
    // attempt above. Registration has to be repeatable: stubs meeting existing stubs and real
    // classes meeting themselves must not be reported as conflicts.
    registerDeviceCommandClasses();
    EXPECT_FALSE(again.contains("refused"));
}

// The class name is made from the frame's own type, here 0x0099 followed by a sub part of 00,
// which gives 009900. The table has no such name, so the frame yields no answer and one log
// message naming the class that was looked up. It is not the heartbeat, whose type is 0x9999.
TEST(ReadsRegistration, UnknownClassIsLoggedAndDropped) {
    ParserHarness harness;
    testsupport::LogCapture log;
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0099;
    EXPECT_TRUE(harness.send(testsupport::buildHostFrame(spec, {})).empty());
    EXPECT_TRUE(log.contains("Failed to create frame: CHostToArmFrame009900"));
}

// Sends raw heartbeat bytes rather than a frame from buildHostFrame, and expects the same
// eight-byte answer whether the flags byte is 0x00 or 0x04. Bytes 7 and 8 hold the target: FF FF
// is answered here, 05 00 is not.
TEST(ReadsProbe, HeartbeatOfAnotherShapeGetsTheFixedAnswer) {
    ParserHarness harness;
    // The explicit uint8_t values give the loop a list of bytes. A plain {0x00, 0x04} would be a
    // list of int, and the int would then narrow inside the braces that build the frame.
    for (uint8_t flags : {uint8_t{0x00}, uint8_t{0x04}}) {
        std::vector<uint8_t> f = {0x99, 0x99, 0x00, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF, flags};
        f.resize(16, 0);
        const std::vector<FrameWrapperPtr> answers = harness.send(f);
        // An ASSERT, since the lines below index answers[0]. The flags are printed as int because
        // a uint8_t would be streamed as a character.
        ASSERT_EQ(answers.size(), 1u) << int{flags};
        EXPECT_EQ(bytesOf(answers[0]), (std::vector<uint8_t>{0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0}));
        EXPECT_EQ(answers[0]->channelType, FrameChannelType_HTA_LAN);
        // The answer must go back the way the request came, so its route is compared with that of
        // a freshly made host wrapper.
        EXPECT_EQ(answers[0]->route, hostWrapper({})->route);
    }
    // Addressed to another device only: not answered here.
    std::vector<uint8_t> other = {0x99, 0x99, 0x00, 0x10, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00};
    other.resize(16, 0);
    EXPECT_TRUE(harness.send(other).empty());
}

// Puts known network settings into the model, sends a search and checks the 47-byte answer byte by
// byte. Multi-byte values are low byte first: the size is 47, 0 at bytes 2 and 3.
TEST(ReadsProbe, DeviceSearchAnswersWithTheNetworkIdentity) {
    ParserHarness harness;
    SNetworkInfo info = harness.model().getDeviceParam().getNetworkInfo();
    info.nw_bdhcp = 0;
    // 9999 is 0x270F, so the answer must carry 0x0F at byte 7 and 0x27 at byte 8. The two halves
    // differ, which makes a swapped byte order visible.
    info.nw_port = 9999;
    // The info above is a local copy, so the changes reach the model only through this call, and
    // it has to come before the search is sent.
    harness.model().getDeviceParam().setNetworkInfo(info);
    testsupport::LogCapture log;
    const std::vector<FrameWrapperPtr> answers = harness.send(searchFrame());
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t> a = bytesOf(answers[0]);
    ASSERT_EQ(a.size(), 47u);
    EXPECT_EQ(a[0], 0xEA);
    EXPECT_EQ(a[1], 0x00);
    EXPECT_EQ(a[2], 47);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[4], 1);
    EXPECT_EQ(a[5], 1);
    EXPECT_EQ(a[6], 0);
    EXPECT_EQ(a[7], 0x0F);
    EXPECT_EQ(a[8], 0x27);
    EXPECT_EQ(a[21], 1);
    EXPECT_EQ(a[22], 2);
    EXPECT_EQ(a[23], 0x22);
    // The remaining 23 bytes, 24 to 46, must be zero rather than left unset.
    for (size_t i = 24; i < 47; ++i) EXPECT_EQ(a[i], 0) << i;
    // Taken as for this device only: never passed down the cascade.
    EXPECT_FALSE(log.contains("No cascading devices."));
    EXPECT_TRUE(log.contains("CHostToArmFrame00eb00"));
}

// A flood of searches (over UDP or TCP alike) writes a few lines a second
// and then one count, never a line per search: it cannot roll the log over.
TEST(ReadsProbe, SearchFloodLogsAFewLinesAndOneCountASecond) {
    // Runs the log budget on a clock the test moves by hand, so that 200 searches fall within one
    // frozen second however long the loop really takes. Each search must still be answered; only
    // the logging is limited.
    ParserHarness harness;
    // The budget is reached through a static function and is shared with the other tests, which
    // may have used up part of the current second. Starting an hour ahead puts the test clock
    // beyond any second counted on the real one.
    CLogBudget::Clock::time_point now = CLogBudget::Clock::now() + std::chrono::hours(1);
    CLogBudget& budget = CHostToArmFrame00eb00::logBudget();
    // The lambda holds a reference to the local variable, so moving that variable moves the
    // budget's clock. The budget outlives this test and must not keep the lambda after it.
    budget.setClock(SteadyClock([&now] { return now; }));
    // Puts the default clock back on every way out, including the early return of a failed ASSERT.
    // It is declared after the time variable and so destroyed before it, which means the budget
    // never holds a clock that reads a dead local.
    struct RestoreClock {
        CLogBudget& budget;
        ~RestoreClock() { budget.setClock(SteadyClock()); }
    } restore{budget};
    testsupport::LogCapture log;
    constexpr size_t kSearches = 200;
    constexpr size_t kLogged = CHostToArmFrame00eb00::kLogLinesPerSecond;
    for (size_t i = 0; i < kSearches; ++i) ASSERT_EQ(harness.send(searchFrame()).size(), 1u) << i;
    EXPECT_EQ(log.countAtInfoOrAbove("CHostToArmFrame00eb00"), kLogged);
    // One second further on, a new budget starts. The next search first reports how many were held
    // back, 200 minus kLogged, and then logs its own line.
    now += std::chrono::seconds(1);
    ASSERT_EQ(harness.send(searchFrame()).size(), 1u);
    EXPECT_TRUE(log.contains("CHostToArmFrame00eb00: " + std::to_string(kSearches - kLogged) +
                             " more searches not logged"));
    // The two extra lines are the count and the new search's own line. Both contain the class
    // name, so both are counted here.
    EXPECT_EQ(log.countAtInfoOrAbove("CHostToArmFrame00eb00"), kLogged + 2);
}

// Sends the same probe with the device parameters not ready and then ready. No answer comes in
// either state, so the cascade message is what tells the two apart: it is absent while the frame
// is dropped early and present once the frame is processed.
TEST(ReadsProbe, ReadinessProbeIsNeverAnswered) {
    ParserHarness harness;
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0002;
    const std::vector<uint8_t> probe = testsupport::buildHostFrame(spec, {});
    harness.model().setDeviceParamReady(false);
    testsupport::LogCapture before;
    EXPECT_TRUE(harness.send(probe).empty());
    // Dropped before processing: not even handed to the cascade.
    EXPECT_FALSE(before.contains("No cascading devices."));
    harness.model().setDeviceParamReady(true);
    // A separate capture for the second half, so that the message found here can be set against
    // its absence in the first.
    testsupport::LogCapture after;
    EXPECT_TRUE(harness.send(probe).empty());
    EXPECT_TRUE(after.contains("No cascading devices."));
    harness.model().setDeviceParamReady(false);
}

// Takes stubs from all three classes, two of them from 0x00. With a sub part of 00 the types lead
// to 005000, 00ee00, 040500 and 0b0100, none of which is in the array of real classes above. If
// one of them gains a real implementation, another stub has to take its place here.
TEST(ReadsProbe, StubsStaySilentEvenWhenAskedForAnImmediateAnswer) {
    ParserHarness harness;
    for (uint16_t mainType : {uint16_t{0x0050}, uint16_t{0x00EE}, uint16_t{0x0405}, uint16_t{0x0B01}}) {
        testsupport::HostFrameSpec spec;
        spec.mainType = mainType;
        spec.targetIndex = 0;  // this device only
        // The bit that asks for an immediate answer, the same value the heartbeat test sets in its
        // flags byte. Without it, silence would prove less, since nothing would have asked for a
        // reply.
        spec.flags = 0x04;
        // The payload is not empty, so a stub is also shown to ignore data. On failure the type is
        // printed in decimal: 0x0405 appears as 1029.
        EXPECT_TRUE(harness.send(testsupport::buildHostFrame(spec, {1, 2, 3, 4})).empty()) << mainType;
    }
}
