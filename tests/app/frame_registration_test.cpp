// What the composition root hands the frame objects its router's parsers
// make: the FPGA's report frames answer through the params services they
// were handed, not through whatever the params slot holds.

#include <gtest/gtest.h>

#include <vector>

#include "app/FrameRegistration.h"
#include "params/ParamsServices.h"
#include "params/fpga_reports/FpgaReportFrames.h"
#include "support/OwnModel.h"

namespace {

// Records the peer checks a report makes; the reports read `model`.
struct SReportServices final : CUnwiredParamsServices {
    CDeviceSimulatorHelper* model = nullptr;
    std::vector<int> objectsAsked;
    CDeviceSimulatorHelper& fpgaReportModel() override { return *model; }
    bool isCommunicationObject(const SFrameRoute&, int object) override {
        objectsAsked.push_back(object);
        return true;
    }
};

FrameWrapperPtr netportReport() {
    std::vector<uint8_t> bytes(64, 0);
    bytes[16] = 0xEE;
    auto frame = std::make_shared<_stFrameWrapper>(false);
    frame->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    return frame;
}

}  // namespace

TEST(FrameRegistration, AReportFrameIsHandedTheParamsServicesAndOtherFramesAreLeftAlone) {
    testsupport::OwnModel own;
    SReportServices handed, installed;
    handed.model = installed.model = &own.state;
    ScopedParamsServices slot(installed);

    CFpgaToArmFrameee report("CFpgaToArmFrameee");
    CBaseFrame other("CBaseFrame");
    CInlineLoopDoor loop;
    handFrameServices(report, handed, loop);
    handFrameServices(other, handed, loop);
    report.setFrame(netportReport());
    report.process();
    EXPECT_EQ(handed.objectsAsked, std::vector<int>{16});
    EXPECT_TRUE(installed.objectsAsked.empty());
}
