#pragma once
// Drives host frames through the host parser with the command classes
// registered and records the answers instead of sending them.

#include <cstring>
#include <mutex>
#include <vector>

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "context_TestSupport.h"
#include "core/router/FrameParser.h"
#include "protocol/AnswerSink.h"
#include "protocol/ProtocolRegistration.h"
#include "support/FakeFrameOutput.h"
#include "support/HostFrameBuilder.h"

namespace readstest {

inline FrameWrapperPtr hostWrapper(const std::vector<uint8_t>& bytes, int32_t channel = FrameChannelType_HTA_LAN) {
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    wrapper->channelType = channel;
    wrapper->route.fd = 0;
    wrapper->route.connection = reinterpret_cast<bufferevent*>(uintptr_t{0x1122334455667788ull});
    wrapper->route.serial = 9;
    return wrapper;
}

// The payload of a data-block read: the code at 6, the selector from 18.
inline std::vector<uint8_t> readPayload(uint16_t code, const std::vector<uint8_t>& selector = {}) {
    std::vector<uint8_t> p(18, 0);
    p[6] = static_cast<uint8_t>(code & 0xFF);
    p[7] = static_cast<uint8_t>(code >> 8);
    p.insert(p.end(), selector.begin(), selector.end());
    return p;
}

inline std::vector<uint8_t> readFrame(uint16_t code, uint8_t flags = 0, uint16_t requestId = 0,
                                      const std::vector<uint8_t>& selector = {}) {
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0001;
    spec.flags = flags;
    spec.requestId = requestId;
    if (flags & 0x01) spec.targetBitmap.assign(32, 0xFF);
    return testsupport::buildHostFrame(spec, readPayload(code, selector));
}

// A parser with every class registered and a recorder in place of the router.
class ParserHarness {
public:
    ParserHarness() {
        registerProtocolFrameClasses();
        registerDeviceCommandClasses();
        // Each command the parser makes is handed the recorder for its
        // answers and the context in use.
        parser.setFrameSetup(
            [this](CBaseFrame& frame) { cmdtest::handFrameParts(frame, m_output, *m_use, *m_protocol); });
        m_context.output = &m_output;
        m_output.onSendRaw = [this](const FrameWrapperPtr& frame) {
            // The FPGA's frames share the send side with the answers but are
            // never one: they go on to the FPGA's send side the test handed
            // (none: the unwired default).
            if (frame->channelType == FrameChannelType_ATF_SPI || frame->channelType == FrameChannelType_ATF_LAN) {
                handedFrameOutput(m_fpga).sendRawFrame(frame);
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back(frame);
        };
    }

    std::vector<FrameWrapperPtr> send(const std::vector<uint8_t>& bytes, int32_t channel = FrameChannelType_HTA_LAN) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.clear();
        }
        parser.parse(hostWrapper(bytes, channel));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

    // The answers recorded since the last send (those a job sent later too).
    std::vector<FrameWrapperPtr> answers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

    // The context handed to the commands the parser makes from now on (the
    // harness's own until then; not owned).
    void useContext(ICommandContext& context) { m_use = &context; }
    // The same for a test's context: the frames it sends itself reach the
    // recorder too, as they reach the router in the service, unless the test
    // handed it a send side of its own.
    void useContext(cmdtest::CModelContext& context) {
        if (context.output == nullptr) context.output = &m_output;
        m_use = &context;
    }
    // Where the FPGA's frames sent with the answers go from now on (not
    // owned).
    void useFpgaOutput(IFrameOutput& output) { m_fpga = &output; }
    // The protocol services handed to the host frames it makes from now on
    // (the unwired default until then; not owned).
    void useProtocol(IProtocolServices& services) { m_protocol = &services; }

    CHtaParser parser;

    // The model of the harness's context, which the commands reach unless a
    // test hands them a context of its own.
    CDeviceSimulatorHelper& model() { return m_context.model(); }

private:
    cmdtest::CServiceForwardingContext m_context;
    ICommandContext* m_use = &m_context;
    IProtocolServices* m_protocol = &unwiredProtocolServiceDefaults();
    std::mutex m_mutex;
    std::vector<FrameWrapperPtr> m_answers;
    IFrameOutput* m_fpga = nullptr;
    testsupport::FakeFrameOutput m_output;
};

inline std::vector<uint8_t> bytesOf(const FrameWrapperPtr& w) {
    return std::vector<uint8_t>(w->data, w->data + w->bufferSize);
}

// Byte 7 of an answer: 8-bit sum of the frame taken with byte 7 as 0, bit 7 set.
inline uint8_t answerChecksum(const std::vector<uint8_t>& frame) {
    unsigned sum = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (i != 7) sum += frame[i];
    }
    return static_cast<uint8_t>((sum & 0xFF) | 0x80);
}

}  // namespace readstest
