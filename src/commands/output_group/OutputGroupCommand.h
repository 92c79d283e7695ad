#pragma once
// What every class-0x10 command shares: the class template of the commands
// that never answer the host (not even when the request asks for an
// immediate answer), the frame dump, the double-canvas partner lookup and
// the reading of a fixed-width name. Main loop thread, like every command.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands/device/HostCommand.h"

class COutputGroup;
class CDeviceSimulatorHelper;

// A class-0x10 command whose handler sends nothing back: run() does the
// work and the answer list stays empty.
template <uint32_t Number>
class TOGCommand : public THostCommand<Number, CHostToArmFrame10> {
public:
    using THostCommand<Number, CHostToArmFrame10>::THostCommand;

    std::vector<FrameWrapperPtr> localProcess() override {
        run(commandContext());
        return {};
    }

protected:
    virtual void run(ICommandContext& context) = 0;

    // The whole payload the frame holds.
    std::vector<uint8_t> wholePayload() const { return this->getPayload(this->payloadLength(), 0); }
    void dumpFrame() const {
        const FrameWrapperPtr& frame = this->getFrame();
        if (frame && frame->data != nullptr) logFrameDump(frame->data, static_cast<size_t>(frame->bufferSize));
    }
};

// The linked group of a valid double canvas, when a group has its index.
COutputGroup* doubleCanvasPartner(CDeviceSimulatorHelper& model, const COutputGroup& group);

// A fixed text field as text: up to its first zero byte, never past width.
std::string fixedText(std::span<const uint8_t> bytes, size_t width);
