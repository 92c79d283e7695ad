// Host frames through the real command tables (device classes 0x00, 0x04,
// 0x0B and the output-group class 0x10) on a model holding the default
// chassis and two output groups. The input picks a registered command and
// carries the header flags and the payload; the frame is built with a good
// checksum so that every input reaches the command's own checks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzFrames.h"
#include "FuzzSupport.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "core/frames/BaseFrameFactory.h"
#include "core/router/FrameParser.h"
#include "model/DeviceModel.h"
#include "support/ProcessModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/ProtocolRegistration.h"
#include "support/HostFrameBuilder.h"
#include "FuzzTarget.h"

namespace {

std::vector<uint32_t> g_commands;

void setUp() {
    fuzzsupport::dataRoot();
    fuzzsupport::quietLogging();
    registerProtocolFrameClasses();
    registerDeviceCommandClasses();
    registerOutputGroupCommandClasses();
    fuzzsupport::installDefaultChassis();
    CDeviceSimulatorHelper* model = &testsupport::processModel();
    for (uint8_t group : {0, 1}) model->addOutputGroup(group, 1, 0)->initDefaultLayout();
    // Every real command of the tables, by number; stubs do nothing.
    for (uint32_t commandClass : {0x00u, 0x04u, 0x0Bu, 0x10u}) {
        for (uint32_t low = 0; low < 0x10000; ++low) {
            const uint32_t number = commandClass << 16 | low;
            const std::string name = hostCommandName(number);
            if (CBaseFrameFactory::isRegistered(name) && !CBaseFrameFactory::isStub(name)) g_commands.push_back(number);
        }
    }
    if (g_commands.empty()) std::abort();
}

}  // namespace

// Bytes 0-1 pick the command, byte 2 holds the header flags, byte 3 the
// channel (bit 0: serial instead of network); the rest is the payload.
TAMRIK_FUZZ_TARGET(host_commands) {
    static bool ready = (setUp(), true);
    (void)ready;
    static CHtaParser parser;
    static const bool handing = (fuzzsupport::handFrames(parser), true);
    (void)handing;
    if (size < 4) return 0;
    const uint32_t number = g_commands[(data[0] | data[1] << 8) % g_commands.size()];
    testsupport::HostFrameSpec spec;
    spec.mainType = static_cast<uint16_t>(number >> 8);
    spec.subCmdNum = static_cast<uint8_t>(number);
    spec.targetIndex = 0;
    spec.flags = data[2];
    spec.requestId = 0x1234;
    const std::vector<uint8_t> bytes = testsupport::buildHostFrame(spec, std::vector<uint8_t>(data + 4, data + size));
    auto frame = std::make_shared<_stFrameWrapper>(true);
    frame->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    frame->channelType = (data[3] & 1) ? FrameChannelType_MMCTA_UART : FrameChannelType_HTA_LAN;
    parser.parse(frame);
    return 0;
}
