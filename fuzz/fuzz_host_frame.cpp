// One host frame through the host parser into a registered command object:
// header checks, checksum, decipher, target rule, forwarding and the
// immediate answer, with the bytes exactly as received.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FuzzFrames.h"
#include "FuzzSupport.h"
#include "core/frames/BaseFrameFactory.h"
#include "core/router/FrameParser.h"
#include "model/DeviceModel.h"
#include "support/ProcessModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/ProtocolRegistration.h"
#include "FuzzTarget.h"

namespace {

class CFuzzCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        std::vector<uint8_t> payload = getPayload(64, 0);
        std::unique_ptr<uint8_t[]> buffer(getPayloadBuffer(32, 4, 100));
        auto answer = host_answer_immediately(0, payloadLength(), payload.data(), 64);
        if (!answer) return {};
        return {answer};
    }
};

CObject* createFuzzCommand(const std::string& name) { return new CFuzzCommand(name); }

void setUp() {
    fuzzsupport::quietLogging();
    registerProtocolFrameClasses();
    // Every command class name of class 0x00 resolves to the fuzz command.
    for (int command = 0; command < 256; ++command) {
        for (int sub = 0; sub < 4; ++sub) {
            char name[32];
            std::snprintf(name, sizeof(name), "CHostToArmFrame00%02x%02x", command, sub);
            CBaseFrameFactory::registerClass(name, createFuzzCommand);
        }
    }
    // A downstream cascade link, so forwarding runs too: the record's status
    // flag bit 6, as the device's report sets it, beside the protocol
    // services' link the frames are handed.
    CBasicData& record = testsupport::processModel().getDeviceParam();
    record.setStatusFlags(static_cast<uint16_t>(record.getStatusFlags() | (1u << 6)));
}

}  // namespace

TAMRIK_FUZZ_TARGET(host_frame) {
    static bool ready = (setUp(), true);
    (void)ready;
    static CHtaParser parser;
    static const bool handing = (fuzzsupport::handFrames(parser), true);
    (void)handing;
    if (size == 0) return 0;
    auto frame = std::make_shared<_stFrameWrapper>(false);
    frame->setData(data + 1, static_cast<int64_t>(size - 1));
    frame->channelType = (data[0] & 1) ? FrameChannelType_HTA_LAN : FrameChannelType_MMCTA_UART;
    parser.parse(frame);
    return 0;
}
