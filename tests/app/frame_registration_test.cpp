// What the composition root hands the frame objects its router's parsers
// make: the FPGA's report frames answer through the params services they
// were handed; the host frames and commands work on the protocol services
// and the command context they were handed.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/FrameRegistration.h"
#include "commands/base/HostCommand.h"
#include "core/frames/BaseFrameFactory.h"
#include "params/ParamsServices.h"
#include "params/fpga_reports/FpgaReportFrames.h"
#include "core/FrameOutput.h"
#include "support/FakeProtocolServices.h"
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

TEST(FrameRegistration, EachFrameIsHandedWhatItUsesAndOtherFramesAreLeftAlone) {
    testsupport::OwnModel own;
    SReportServices handed;
    handed.model = &own.state;
    CUnwiredCommandContext commands;
    CInlineLoopDoor loop;
    testsupport::FakeProtocolServices protocol;
    CUnwiredModelServices effects;
    CUnwiredFrameOutput answers;
    const SFrameServices services{.params = handed,
                                  .model = effects,
                                  .protocol = protocol,
                                  .commands = commands,
                                  .loop = loop,
                                  .output = answers};

    installFrameClasses();
    CFpgaToArmFrameee report("CFpgaToArmFrameee");
    std::unique_ptr<CObject> made(CBaseFrameFactory::createObject("CHostToArmFrame000200"));
    auto* command = dynamic_cast<CBaseFrame*>(made.get());
    ASSERT_NE(command, nullptr);
    CBaseFrame other("CBaseFrame");
    for (CBaseFrame* frame : {static_cast<CBaseFrame*>(&report), command, &other}) handFrameServices(*frame, services);
    report.setFrame(netportReport());
    report.process();
    EXPECT_EQ(handed.objectsAsked, std::vector<int>{16});
    EXPECT_EQ(&dynamic_cast<CHandedCommandContext&>(*command).handedContext(), &commands);
    EXPECT_EQ(&dynamic_cast<CHostToArmBaseFrame&>(*command).protocol(), &protocol);
    // Every frame's answers go to the send side handed in.
    for (CBaseFrame* frame : {static_cast<CBaseFrame*>(&report), command, &other}) {
        EXPECT_EQ(&frame->answers(), &answers) << frame->getClassName();
    }
}
