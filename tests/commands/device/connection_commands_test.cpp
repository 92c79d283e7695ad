// 0x0082: a connection registers its communication object and upload flags.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "commands/base/CommandContext.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "commands/reads_TestSupport.h"
#include "support/LogCapture.h"

using namespace readstest;

namespace {

// Stands in for the services the registration command calls. Each setCommunicationObject call is
// kept as a Registration, each image-library start is counted, and isLocalConnection answers with
// the flag the case sets, so the test can compare what one frame caused with what its case
// expects.
class RegistrationContext : public cmdtest::CServiceForwardingContext {
public:
    struct Registration {
        SFrameRoute route;
        int object;
        bool upload;
        bool fromCurrent;
    };
    void writeFpgaParams(const SFpgaParamWrite&) override {}
    void setCommunicationObject(const SFrameRoute& route, int object, bool upload, bool fromCurrent) override {
        registrations.push_back({route, object, upload, fromCurrent});
    }
    void startImageLibUpdate() override { ++imageLibJobs; }
    bool isLocalConnection(const SFrameRoute&) override { return local; }

    std::vector<Registration> registrations;
    int imageLibJobs = 0;
    bool local = true;  // the connection's peer address is this device's
};

// Builds a five-byte payload with the object in byte 0 and the flags in byte 4. registration(15,
// 0x03) therefore carries 15, 0, 0, 0, 3.
std::vector<uint8_t> registration(uint8_t object, uint8_t flags) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0082;
    spec.withChecksum = false;  // this command passes without one
    return testsupport::buildHostFrame(spec, {object, 0, 0, 0, flags});
}

}  // namespace

TEST(ConnectionCommands, RegistersTheObjectAndFlagsOfTheConnection) {
    ParserHarness harness;
    RegistrationContext context;
    harness.useContext(context);
    struct Case {
        uint8_t object;
        uint8_t flags;
        int32_t channel;
        bool registers;
        bool upload;
        bool fromCurrent;
        int jobs;
        // Rows that give seven values keep this true, so the non-local rows are the ones that
        // spell out an eighth.
        bool local = true;
    };
    // Bit 0 of the flags is the upload flag and bit 1 is fromCurrent: 0x03 sets both, 0x01 the
    // first alone, and 0xFE the second alone. Object 15 is the one that starts an image-library
    // job.
    const Case cases[] = {
        {15, 0x03, FrameChannelType_HTA_LAN, true, true, true, 1},
        {7, 0x01, FrameChannelType_HTA_LAN, true, true, false, 0},
        {3, 0xFE, FrameChannelType_HTA_LAN, true, false, true, 0},  // reserved bits ignored
        // A serial line has no connection, and no line is the peer's.
        {15, 0x01, FrameChannelType_HTA_RS232, false, false, false, 0},
        {15, 0x01, FrameChannelType_HTA_RS232, false, false, false, 0, false},
        // The image-library peer runs on the device: a host elsewhere is not taken for it.
        {15, 0x03, FrameChannelType_HTA_LAN, false, false, false, 0, false},
        {7, 0x01, FrameChannelType_HTA_LAN, true, true, false, 0, false},
    };
    for (const Case& c : cases) {
        // The context is shared by the cases, so what the last one recorded must go first.
        context.registrations.clear();
        context.imageLibJobs = 0;
        context.local = c.local;
        testsupport::LogCapture log;
        EXPECT_TRUE(harness.send(registration(c.object, c.flags), c.channel).empty());
        // The refusal line is tied to object 15: it is expected on the serial line and for a peer
        // elsewhere, while object 7 registers from elsewhere without it.
        EXPECT_EQ(log.contains("CHostToArmFrame008200: object 15 refused, the connection is not from this device"),
                  c.object == 15 && !c.registers)
            << int{c.object};
        // This must stop the test on a wrong count, since the next block reads registrations[0].
        ASSERT_EQ(context.registrations.size(), c.registers ? 1u : 0u) << int{c.object};
        if (c.registers) {
            const auto& r = context.registrations[0];
            EXPECT_EQ(r.route, hostWrapper({})->route);
            EXPECT_EQ(r.object, c.object);
            EXPECT_EQ(r.upload, c.upload);
            EXPECT_EQ(r.fromCurrent, c.fromCurrent);
        }
        EXPECT_EQ(context.imageLibJobs, c.jobs) << int{c.object};
    }
}
