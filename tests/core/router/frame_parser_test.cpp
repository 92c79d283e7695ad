// The frame factory's names, the parsers' object cache and the slice store.

#include <gtest/gtest.h>

#include <chrono>

#include "core/logging/LogBudget.h"

#include <optional>

#include <cstring>

#include "core/frames/BaseFrameFactory.h"
#include "core/frames/FrameChecksum.h"
#include "core/router/FrameParser.h"
#include "core/router/SliceStore.h"
#include "core/loop/LoopHoldMeter.h"
#include "support/AdmissionAdversary.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"

using testsupport::buildHostFrame;
using testsupport::buildSlice;
using testsupport::HostFrameSpec;

namespace {

FrameWrapperPtr wrap(const std::vector<uint8_t>& bytes, int32_t channel = FrameChannelType_HTA_LAN, int64_t fd = 0,
                     uint8_t peerTag = 0) {
    auto w = std::make_shared<_stFrameWrapper>(false);
    w->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    w->channelType = channel;
    w->route.fd = fd;
    w->route.serial = peerTag;
    return w;
}

// Counts what the parser drives; readiness is switched by the test.
struct ProbeFrame : CBaseFrame {
    using CBaseFrame::CBaseFrame;
    static inline int created = 0;
    static inline int processed = 0;
    static inline bool ready = true;
    static inline std::vector<std::vector<uint8_t>> seen;
    bool isReady() override { return ready; }
    std::vector<FrameWrapperPtr> process() override {
        ++processed;
        seen.emplace_back(m_frame->data, m_frame->data + m_frame->bufferSize);
        return {};
    }
};

CObject* createProbe(const std::string& name) {
    ++ProbeFrame::created;
    return new ProbeFrame(name);
}

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProbeFrame::created = ProbeFrame::processed = 0;
        ProbeFrame::ready = true;
        ProbeFrame::seen.clear();
        CBaseFrameFactory::registerClass("CHostToArmFrame000100", createProbe);
        CBaseFrameFactory::registerClass("CHostToArmFrame77aa00", createProbe);
        CBaseFrameFactory::registerClass("CFpgaToArmFrame0a", createProbe);
    }
};

}  // namespace

TEST(FrameFactoryTest, ClassNamesByChannel) {
    std::vector<uint8_t> bytes(20, 0);
    bytes[0] = 0x01;  // command
    bytes[1] = 0x0B;  // class
    bytes[2] = 0x00;
    bytes[16] = 0x0A;
    struct Case {
        int32_t channel;
        const char* name;
    } cases[] = {
        {1, "CHostToArmFrame0b0100"}, {2, "CHostToArmFrame0b0100"}, {7, "CHostToArmFrame0b0100"},
        {9, "CHostToArmFrame0b0100"}, {0, "CFpgaToArmFrame0a"},     {6, "CFpgaToArmFrame0a"},
        {8, "CFpgaToArmFrame0a"},     {-1, ""},                     {12, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBaseFrameFactory::getFrameClassName(wrap(bytes, c.channel)), c.name) << c.channel;
    }
    // Too short for the bytes the name needs: no name, nothing read past.
    EXPECT_EQ(CBaseFrameFactory::getFrameClassName(wrap({0x01, 0x00}, 1)), "");
    EXPECT_EQ(CBaseFrameFactory::getFrameClassName(wrap(std::vector<uint8_t>(16, 0), 0)), "");
}

TEST(FrameFactoryTest, SecondRegistrationIsRefusedAndBaseNameCreates) {
    testsupport::LogCapture log;
    auto first = [](const std::string& n) -> CObject* { return new CBaseFrame(n); };
    auto second = [](const std::string& n) -> CObject* { return new CObject(n); };
    EXPECT_TRUE(CBaseFrameFactory::registerClass("CTestTwice", first));
    EXPECT_TRUE(CBaseFrameFactory::registerClass("CTestTwice", first));  // the same class again: harmless
    EXPECT_FALSE(CBaseFrameFactory::registerClass("CTestTwice", second));
    EXPECT_TRUE(log.contains("second registration of CTestTwice refused"));
    std::unique_ptr<CObject> object(CBaseFrameFactory::createObject("CTestTwice"));
    ASSERT_NE(object, nullptr);
    EXPECT_NE(dynamic_cast<CBaseFrame*>(object.get()), nullptr);
    EXPECT_EQ(object->getClassName(), "CTestTwice");
    EXPECT_EQ(CBaseFrameFactory::createObject("CNoSuchClass"), nullptr);
}

TEST(FrameFactoryTest, CommandsAreKeptByNumberAndStubsNeverReplaceRealClasses) {
    testsupport::LogCapture log;
    auto real = [](const std::string& n) -> CObject* { return new CBaseFrame(n); };
    auto other = [](const std::string& n) -> CObject* { return new CBaseFrame(n + "-other"); };
    auto stub = [](const std::string& n) -> CObject* { return new CObject(n); };

    // The registry is the process's: a number of its own each run (a
    // repeated run would find the last run's class there).
    static uint32_t nextNumber = 0x7e0100;
    const uint32_t number = nextNumber++;
    const std::string name = hostCommandName(number);

    // A stub holds a number until its class comes; the class replaces it.
    EXPECT_TRUE(CBaseFrameFactory::registerStub(number, stub));
    EXPECT_TRUE(CBaseFrameFactory::isStub(name));
    EXPECT_TRUE(CBaseFrameFactory::registerCommand(number, real));
    EXPECT_FALSE(CBaseFrameFactory::isStub(name));
    // A stub registered later is refused and the class stays.
    EXPECT_FALSE(CBaseFrameFactory::registerStub(number, stub));
    EXPECT_TRUE(log.contains("stub for " + name + " refused"));
    // A second class for the number, by number or by name, is refused.
    EXPECT_FALSE(CBaseFrameFactory::registerCommand(number, other));
    EXPECT_FALSE(CBaseFrameFactory::registerClass(name.c_str(), other));
    std::unique_ptr<CObject> object(CBaseFrameFactory::createObject(name));
    ASSERT_NE(dynamic_cast<CBaseFrame*>(object.get()), nullptr);
    EXPECT_EQ(object->getClassName(), name);

    // The name is only a view of the number.
    EXPECT_EQ(hostCommandName(0x00eb00), "CHostToArmFrame00eb00");
    EXPECT_EQ(hostCommandNumber("CHostToArmFrame0b3a01"), std::optional<uint32_t>(0x0b3a01));
    for (const char* notACommand : {"CHostToArmFrame00", "CHostToArmFrame0B3A01", "CHostToArmFrame0b3a0", "CFpgaToArmFrame0a",
                                    "CHostToArmFrame0b3a0x"}) {
        EXPECT_FALSE(hostCommandNumber(notACommand).has_value()) << notACommand;
    }
    EXPECT_FALSE(CBaseFrameFactory::registerCommand(0x1000000, real));
}

TEST(FrameChecksumTest, SumsAndRejectsBadRanges) {
    testsupport::LogCapture log;
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(calcChecksum(abc, 0, 3), 0x26);
    EXPECT_EQ(calcChecksum(abc, 1, 1), 0);
    EXPECT_FALSE(log.contains("param error"));
    EXPECT_EQ(calcChecksum(abc, 5, 4), 0);
    EXPECT_EQ(calcChecksum(nullptr, 0, 1), 0);
    EXPECT_EQ(log.count("calcChecksum: param error"), 2u);
}

TEST_F(ParserTest, OneObjectPerClassAndUnknownClassLogged) {
    testsupport::LogCapture log;
    CHtaParser parser;
    HostFrameSpec spec;
    parser.parse(wrap(buildHostFrame(spec, {})));
    parser.parse(wrap(buildHostFrame(spec, {1, 2})));
    EXPECT_EQ(ProbeFrame::created, 1);
    EXPECT_EQ(ProbeFrame::processed, 2);

    // A device sending frames of no known class at full speed (the front
    // panel's 5-byte frames) writes a few lines a second, then the count.
    auto now = std::chrono::steady_clock::now() + std::chrono::hours(1);
    CAbstractParser::createFailureLog().setClock(SteadyClock([&now] { return now; }));
    std::vector<uint8_t> unknown = {0x34, 0xEE, 0x56, 0x10, 0x00};
    unknown.resize(16, 0);
    for (int i = 0; i < 500; ++i) parser.parse(wrap(unknown));
    const size_t few = CLogBudget::kNoiseLinesPerSecond;
    EXPECT_EQ(log.count("Failed to create frame: CHostToArmFrameee3456"), few);
    now += std::chrono::seconds(1);
    parser.parse(wrap(unknown));
    EXPECT_EQ(log.count("Failed to create frame: CHostToArmFrameee3456"), few + 1);
    EXPECT_TRUE(log.contains(std::to_string(500 - few) + " more lines like the next not logged"));
    EXPECT_EQ(parser.cachedObjects(), 1u);
    CAbstractParser::createFailureLog().setClock(SteadyClock());
}

TEST_F(ParserTest, NotReadyFramesDroppedExceptEarlyBasicInfoReadOverLan) {
    ProbeFrame::ready = false;
    CHtaParser parser;
    HostFrameSpec spec;  // 0x0001, sub-command 0
    std::vector<uint8_t> payload(10, 0);
    payload[22 - 16] = 0x60;
    parser.parse(wrap(buildHostFrame(spec, payload), FrameChannelType_HTA_LAN));
    EXPECT_EQ(ProbeFrame::processed, 1);
    parser.parse(wrap(buildHostFrame(spec, payload), FrameChannelType_HTA_RS232));
    EXPECT_EQ(ProbeFrame::processed, 1);
    payload[22 - 16] = 0x61;
    parser.parse(wrap(buildHostFrame(spec, payload), FrameChannelType_HTA_LAN));
    EXPECT_EQ(ProbeFrame::processed, 1);
}

TEST_F(ParserTest, FpgaParserStopsWhenNotReady) {
    CFtaParser parser;
    std::vector<uint8_t> bytes(20, 0);
    bytes[16] = 0x0A;
    parser.parse(wrap(bytes, FrameChannelType_FTA_SPI));
    ProbeFrame::ready = false;
    parser.parse(wrap(bytes, FrameChannelType_FTA_SPI));
    EXPECT_EQ(ProbeFrame::processed, 1);
}

// The owner's setup is handed each object a parser makes once, before the
// object's first frame, and never an object taken from the cache.
TEST_F(ParserTest, EachNewObjectIsHandedToTheSetupOnceBeforeItsFirstFrame) {
    std::vector<uint8_t> fpga(20, 0);
    fpga[16] = 0x0A;
    std::vector<uint8_t> payload(10, 0);
    const FrameWrapperPtr frames[] = {wrap(fpga, FrameChannelType_FTA_SPI), wrap(fpga, FrameChannelType_FTA_SPI),
                                      wrap(buildHostFrame(HostFrameSpec{}, payload), FrameChannelType_HTA_LAN)};
    CFtaParser fpgaParser;
    CHtaParser hostParser;
    std::vector<std::pair<std::string, int>> handed;  // class name, frames processed by then
    const auto setup = [&handed](CBaseFrame& frame) { handed.emplace_back(frame.getClassName(), ProbeFrame::processed); };
    fpgaParser.setFrameSetup(setup);
    hostParser.setFrameSetup(setup);
    fpgaParser.parse(frames[0]);
    fpgaParser.parse(frames[1]);
    hostParser.parse(frames[2]);
    EXPECT_EQ(ProbeFrame::processed, 3);
    const std::vector<std::pair<std::string, int>> expected{{"CFpgaToArmFrame0a", 0}, {"CHostToArmFrame000100", 2}};
    EXPECT_EQ(handed, expected);
}

// The loop hold meter names the command a frame runs inside the entry that
// read it: a field log's long "TCP read" says which command held the loop.
TEST_F(ParserTest, TheHoldMeterNamesTheCommandInsideTheEntryThatReadIt) {
    HostFrameSpec spec;
    spec.mainType = 0x77AA;  // class 0x77, command 0xAA
    std::vector<uint8_t> fpga(20, 0);
    fpga[16] = 0x0A;
    struct Case {
        const char* entry;
        FrameWrapperPtr frame;
        bool host;
        const char* named;
    } cases[] = {
        {"TCP read", wrap(buildHostFrame(spec, std::vector<uint8_t>(4, 0))), true, "TCP read: host command 0x77AA00"},
        {"UDP frame", wrap(buildHostFrame(spec, std::vector<uint8_t>(4, 0))), true, "UDP frame: host command 0x77AA00"},
        {"FPGA SPI read", wrap(fpga, FrameChannelType_FTA_SPI), false, "FPGA SPI read: FPGA frame 0x0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        CLoopHoldMeter meter;
        CLoopHoldMeter::bindToThisThread(&meter);
        CHtaParser host;
        CFtaParser device;
        const int before = ProbeFrame::processed;
        {
            loophold::CScope hold(c.entry);
            if (c.host) {
                host.parse(c.frame);
            } else {
                device.parse(c.frame);
            }
        }
        CLoopHoldMeter::bindToThisThread(nullptr);
        EXPECT_EQ(ProbeFrame::processed, before + 1);
        const CLoopHoldMeter::SFigures total = meter.total();
        EXPECT_EQ(total.callbacks, 1u);
        EXPECT_EQ(total.longestWhat, c.named);
        ASSERT_EQ(total.kinds.size(), 1u);
        EXPECT_EQ(total.kinds[0].what, c.entry);  // the counts stay by entry point
        EXPECT_EQ(meter.currentEntry(), "");      // the entry has ended
    }
}

// ---- slices ----

namespace {

HostFrameSpec sliceSpec() {
    HostFrameSpec spec;
    spec.mainType = 0x77AA;  // frame bytes AA 77: class 0x77, command 0xAA
    return spec;
}

// Three slices of the same set with payloads a, b, c; totalLen fits.
std::vector<std::vector<uint8_t>> threeSlices(const HostFrameSpec& spec) {
    const std::vector<std::vector<uint8_t>> payloads = {{1, 2, 3}, {4, 5}, {6}};
    uint32_t total = 0;
    for (const auto& p : payloads) total += static_cast<uint32_t>(16 + 12 + p.size());
    std::vector<std::vector<uint8_t>> out;
    for (uint16_t i = 0; i < 3; ++i) out.push_back(buildSlice(spec, total, 3, i, payloads[i]));
    return out;
}

}  // namespace

TEST(SliceStoreTest, InOrderSetRebuildsFrame) {
    HostFrameSpec spec = sliceSpec();
    CSliceStore store;
    auto slices = threeSlices(spec);
    FrameWrapperPtr last;
    EXPECT_FALSE(store.addSlice(wrap(slices[0])));
    EXPECT_FALSE(store.addSlice(wrap(slices[1])));
    last = wrap(slices[2]);
    ASSERT_TRUE(store.addSlice(last));
    ASSERT_EQ(last->bufferSize, 16 + 6);
    const uint8_t* d = last->data;
    EXPECT_EQ(d[9] & 0x80, 0);
    EXPECT_EQ(d[3] | (d[4] << 8), 22);
    EXPECT_EQ(std::vector<uint8_t>(d + 16, d + 22), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    std::vector<uint8_t> rebuilt(d, d + last->bufferSize);
    EXPECT_EQ(d[11], testsupport::hostChecksumByte(rebuilt));
    EXPECT_EQ(store.pendingSets(), 0u);
}

TEST(SliceStoreTest, OutOfOrderAndForeignSlicesDropTheSet) {
    HostFrameSpec spec = sliceSpec();
    auto slices = threeSlices(spec);
    {
        CSliceStore store;  // 0, 2: the set is dropped and 2 cannot start one
        EXPECT_FALSE(store.addSlice(wrap(slices[0])));
        EXPECT_FALSE(store.addSlice(wrap(slices[2])));
        EXPECT_EQ(store.pendingSets(), 0u);
        EXPECT_FALSE(store.addSlice(wrap(slices[1])));
        EXPECT_EQ(store.pendingSets(), 0u);
    }
    {
        CSliceStore store;  // another command in the middle restarts nothing
        HostFrameSpec other = spec;
        other.mainType = 0x0102;
        EXPECT_FALSE(store.addSlice(wrap(slices[0])));
        EXPECT_FALSE(store.addSlice(wrap(buildSlice(other, 100, 3, 1, {9}))));
        EXPECT_EQ(store.pendingSets(), 0u);
    }
}

TEST(SliceStoreTest, RoutesAreIndependent) {
    HostFrameSpec spec = sliceSpec();
    auto slices = threeSlices(spec);
    CSliceStore store;
    EXPECT_FALSE(store.addSlice(wrap(slices[0], 1, 0, 1)));
    EXPECT_FALSE(store.addSlice(wrap(slices[0], 1, 0, 2)));
    EXPECT_FALSE(store.addSlice(wrap(slices[1], 1, 0, 1)));
    EXPECT_FALSE(store.addSlice(wrap(slices[1], 1, 0, 2)));
    EXPECT_TRUE(store.addSlice(wrap(slices[2], 1, 0, 2)));
    EXPECT_TRUE(store.addSlice(wrap(slices[2], 1, 0, 1)));
}

TEST(SliceStoreTest, BadSlicesAreDropped) {
    HostFrameSpec spec = sliceSpec();
    auto good = buildSlice(spec, 31, 1, 0, {7, 7, 7});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto badSum = good;
    badSum[11] ^= 0x01;
    auto shortLength = good;  // length field names fewer bytes than held
    shortLength[3] -= 1;
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + 20);
    auto hugeSliceHeader = good;
    hugeSliceHeader[16] = 0xFF;
    hugeSliceHeader[11] = testsupport::hostChecksumByte(hugeSliceHeader);
    auto zeroCount = buildSlice(spec, 31, 0, 0, {7, 7, 7});
    auto indexPastCount = buildSlice(spec, 31, 1, 1, {7, 7, 7});
    const Case cases[] = {{"checksum", badSum},       {"length field", shortLength},
                          {"truncated", truncated},   {"slice header", hugeSliceHeader},
                          {"zero count", zeroCount},  {"index", indexPastCount}};
    for (const Case& c : cases) {
        CSliceStore store;
        EXPECT_FALSE(store.addSlice(wrap(c.bytes))) << c.what;
        EXPECT_EQ(store.droppedSlices(), 1u) << c.what;
    }
    CSliceStore store;
    EXPECT_TRUE(store.addSlice(wrap(good)));
}

TEST(SliceStoreTest, LengthMismatchLogsAndDrops) {
    testsupport::LogCapture log;
    HostFrameSpec spec = sliceSpec();
    CSliceStore store;
    EXPECT_FALSE(store.addSlice(wrap(buildSlice(spec, 999, 1, 0, {1}))));
    EXPECT_TRUE(log.contains("channel:FrameChannelType_HTA_LAN data length mismatch"));
    EXPECT_EQ(store.pendingSets(), 0u);
}

TEST(SliceStoreTest, StaleSetsAndRemovedRoutesAreForgotten) {
    HostFrameSpec spec = sliceSpec();
    auto slices = threeSlices(spec);
    CSliceStore store;
    const auto t0 = CSliceStore::Clock::now();
    auto first = wrap(slices[0], 1, 0, 5);
    EXPECT_FALSE(store.addSlice(first, t0));
    EXPECT_EQ(store.pendingSets(), 1u);
    store.removeRoute(first->route);
    EXPECT_EQ(store.pendingSets(), 0u);

    EXPECT_FALSE(store.addSlice(wrap(slices[0], 1, 0, 5), t0));
    EXPECT_FALSE(store.addSlice(wrap(slices[1], 1, 0, 5), t0 + CSliceStore::kStaleAfter));
    EXPECT_EQ(store.pendingSets(), 0u);  // the stale set went; slice 1 starts none

    for (uint8_t route = 0; route < CSliceStore::kMaxRoutes + 10; ++route) {
        auto w = wrap(slices[0], 1, route + 1, 0);
        w->sourceAddress = route + 1u;  // one set of each of many sources
        store.addSlice(w, t0);
    }
    EXPECT_EQ(store.pendingSets(), CSliceStore::kMaxRoutes);
}

namespace {

// A datagram's wrapper as the UDP server makes it: route and source address.
FrameWrapperPtr datagram(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
    auto w = wrap(bytes);
    w->route.fd = 3;
    w->route.udpAddress = address;
    w->route.udpPort = port;
    w->sourceAddress = address;
    return w;
}

// The two slices of a rename (0x0011) a host sends 0.2 s apart.
std::vector<std::vector<uint8_t>> twoSliceRename() {
    HostFrameSpec spec;
    spec.mainType = 0x0011;
    spec.flags = 0x80;
    const std::vector<std::vector<uint8_t>> payloads = {{'n', 'e', 'w', ' '}, {'n', 'a', 'm', 'e'}};
    uint32_t total = 0;
    for (const auto& p : payloads) total += static_cast<uint32_t>(16 + 12 + p.size());
    return {buildSlice(spec, total, 2, 0, payloads[0]), buildSlice(spec, total, 2, 1, payloads[1])};
}

}  // namespace

TEST(SliceStoreTest, ASourceFloodingFirstSlicesKeepsItsShareAndAnotherHostsSetCompletes) {
    const auto rename = twoSliceRename();
    const uint32_t flooder = 0x0100000A;    // 10.0.0.1
    const uint32_t bystander = 0x0200000A;  // 10.0.0.2
    CSliceStore store;
    const auto t0 = CSliceStore::Clock::now();
    EXPECT_FALSE(store.addSlice(datagram(rename[0], bystander, 5000), t0));
    // Slice-0 datagrams from 200 source ports of one address.
    constexpr uint16_t kPorts = 200;
    for (uint16_t port = 0; port < kPorts; ++port) {
        EXPECT_FALSE(store.addSlice(datagram(rename[0], flooder, 20000 + port), t0 + std::chrono::milliseconds(1)));
    }
    EXPECT_EQ(store.setsOf(flooder), CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.sharePassedSets(), kPorts - CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.refusedSets(), 0u);
    EXPECT_TRUE(store.addSlice(datagram(rename[1], bystander, 5000), t0 + std::chrono::milliseconds(200)));
    EXPECT_EQ(store.setsOf(bystander), 0u);
}

// Sixteen addresses holding their four sets each fill the store: a newcomer
// still gets in, each of its sets taken from the source holding the most.
TEST(SliceStoreTest, AFullStoreTakesANewcomersSetFromTheLargestHolderNeverRefusingIt) {
    const auto rename = twoSliceRename();
    CSliceStore store;
    const auto t0 = CSliceStore::Clock::now();
    constexpr uint32_t kSources = CSliceStore::kMaxRoutes / CSliceStore::kSetsPerSource;
    for (uint32_t source = 1; source <= kSources; ++source) {
        for (uint16_t port = 0; port < CSliceStore::kSetsPerSource; ++port) {
            EXPECT_FALSE(store.addSlice(datagram(rename[0], source, port), t0 + std::chrono::milliseconds(port)));
        }
    }
    ASSERT_EQ(store.pendingSets(), CSliceStore::kMaxRoutes);
    constexpr uint32_t kNewcomer = kSources + 1;
    constexpr uint16_t kTried = 10;
    for (uint16_t port = 0; port < kTried; ++port) {
        EXPECT_FALSE(store.addSlice(datagram(rename[0], kNewcomer, port), t0 + std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(store.refusedSets(), 0u);
    EXPECT_EQ(store.setsOf(kNewcomer), CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.evictedSets(), CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.sharePassedSets(), kTried - CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.pendingSets(), CSliceStore::kMaxRoutes);
    // Four holders gave up one set each, their idlest of those not kept;
    // the rest keep theirs and complete them.
    size_t holdingThree = 0;
    for (uint32_t source = 1; source <= kSources; ++source) holdingThree += store.setsOf(source) == 3 ? 1 : 0;
    EXPECT_EQ(holdingThree, CSliceStore::kSetsPerSource);
    size_t completed = 0;
    for (uint32_t source = 1; source <= kSources; ++source) {
        for (uint16_t port = 0; port < CSliceStore::kSetsPerSource; ++port) {
            completed += store.addSlice(datagram(rename[1], source, port), t0 + std::chrono::milliseconds(200)) ? 1 : 0;
        }
    }
    EXPECT_EQ(completed, CSliceStore::kMaxRoutes - CSliceStore::kSetsPerSource);
}

// Only a source holding as many sets as any other is refused when the store
// is full: sixty-four sources holding one each.
TEST(SliceStoreTest, AFullStoreOfEqualHoldersRefusesASecondSetWithOneLine) {
    testsupport::LogCapture log;
    const auto rename = twoSliceRename();
    CSliceStore store;
    const auto t0 = CSliceStore::Clock::now();
    for (uint32_t source = 1; source <= CSliceStore::kMaxRoutes; ++source) {
        EXPECT_FALSE(store.addSlice(datagram(rename[0], source, 1), t0));
    }
    constexpr size_t kRefused = 10;
    for (uint16_t port = 2; port < 2 + kRefused; ++port) {
        EXPECT_FALSE(store.addSlice(datagram(rename[0], 1, port), t0 + std::chrono::milliseconds(100)));
    }
    EXPECT_EQ(store.refusedSets(), kRefused);
    EXPECT_EQ(store.evictedSets(), 0u);
    EXPECT_EQ(store.setsOf(1), 1u);
    EXPECT_EQ(log.count("channel:FrameChannelType_HTA_LAN sliced frame refused: 64 partial frames held"), 1u);
    // A source holding none still gets in.
    EXPECT_FALSE(store.addSlice(datagram(rename[0], 1000, 1), t0 + std::chrono::milliseconds(100)));
    EXPECT_EQ(store.setsOf(1000), 1u);
    EXPECT_EQ(store.evictedSets(), 1u);
}

// Frames without an address (serial lines, the service's own) are one
// source with its share like any other: many of them take no other host's set.
TEST(SliceStoreTest, SourceZeroHoldsItsShareOnly) {
    const auto rename = twoSliceRename();
    CSliceStore store;
    const auto t0 = CSliceStore::Clock::now();
    constexpr uint16_t kPorts = 64;
    for (uint16_t port = 0; port < kPorts; ++port) {
        EXPECT_FALSE(store.addSlice(datagram(rename[0], 0, port), t0 + std::chrono::milliseconds(port)));
    }
    EXPECT_EQ(store.setsOf(0), CSliceStore::kSetsPerSource);
    EXPECT_EQ(store.pendingSets(), CSliceStore::kSetsPerSource);
    const uint32_t bystander = 0x0200000A;
    EXPECT_FALSE(store.addSlice(datagram(rename[0], bystander, 5000), t0 + std::chrono::milliseconds(100)));
    EXPECT_TRUE(store.addSlice(datagram(rename[1], bystander, 5000), t0 + std::chrono::milliseconds(200)));
}

// Forged first slices from many addresses, each holding one set, sorting
// before and after a bystander that sends its renames in two slices: every
// rename of the bystander completes, whichever side the sources sort on.
TEST(SliceStoreTest, ForgedFirstSlicesFromAddressesOnEitherSideNeverTakeABystandersFrame) {
    namespace adv = testsupport::adversary;
    struct SStoreUnderAttack : adv::ITable {
        const std::vector<std::vector<uint8_t>> rename = twoSliceRename();
        CSliceStore store;
        CSliceStore::Clock::time_point now = CSliceStore::Clock::now();
        size_t completed = 0;
        void step() { now += std::chrono::milliseconds(10); }  // 100 datagrams a second
        void bystanderTakes() override { store.addSlice(datagram(rename[0], adv::bystander(), 5000), now); }
        void bystanderUses() override {
            step();
            completed += store.addSlice(datagram(rename[1], adv::bystander(), 5000), now) ? 1 : 0;
            store.addSlice(datagram(rename[0], adv::bystander(), 5000), now);
        }
        void attackerTakes(uint32_t source) override {
            step();
            store.addSlice(datagram(rename[0], source, 7000), now);
        }
    };
    for (const adv::ESide side : {adv::ESide::Before, adv::ESide::After}) {
        SStoreUnderAttack table;
        adv::SPlan plan;
        plan.side = side;
        plan.bystanderFirst = false;
        plan.fill = CSliceStore::kMaxRoutes - 1;
        plan.rounds = 5;
        plan.perRound = 30;
        adv::run(table, plan);
        EXPECT_EQ(table.completed, plan.rounds) << adv::sideName(side);
        EXPECT_EQ(table.store.evictedSets(), plan.rounds * plan.perRound) << adv::sideName(side);
        EXPECT_EQ(table.store.refusedSets(), 0u) << adv::sideName(side);
    }
}

TEST_F(ParserTest, HostParserJoinsSlicesBeforeDispatch) {
    CHtaParser parser;
    for (const auto& slice : threeSlices(sliceSpec())) parser.parse(wrap(slice));
    ASSERT_EQ(ProbeFrame::processed, 1);
    EXPECT_EQ(ProbeFrame::seen[0].size(), 22u);
}
