#pragma once
// What a fuzz target's parser hands each frame object it makes, as the
// service's composition root does: a command context on the model the
// target set up (the process model), protocol services with a cascade link
// (a frame for another device is forwarded), and an output that reads every
// answer to its last byte. Every other operation is the unwired default's.

#include "FuzzSupport.h"
#include "support/process_model/ProcessModelContext.h"
#include "commands/base/CommandContext.h"
#include "commands/base/HostCommand.h"
#include "core/router/FrameParser.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/ProtocolServices.h"

namespace fuzzsupport {

using testsupport::CProcessModelContext;

class CCascadedProtocol : public CUnwiredProtocolServices {
public:
    bool hasCascadeLink() override { return true; }
};

// Set before the parser's first frame; the context lives as long as the
// target's process.
inline void handFrames(CAbstractParser& parser, ICommandContext& commands) {
    parser.setFrameSetup([&commands](CBaseFrame& frame) {
        static CTouchAnswers answers;
        static CCascadedProtocol protocol;
        frame.handAnswers(answers);
        if (auto* host = dynamic_cast<CHostToArmBaseFrame*>(&frame)) host->handProtocolServices(protocol);
        (void)handCommandContext(frame, commands);
    });
}

inline void handFrames(CAbstractParser& parser) {
    static CProcessModelContext commands;
    handFrames(parser, commands);
}

}  // namespace fuzzsupport
