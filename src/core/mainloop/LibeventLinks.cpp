// The FPGA's and the serial lines' places in the main loop: the loop opens
// and watches them as it starts, detaches them in the teardown, and the
// output threads write to the FPGA through sendDataToFPGA. The links
// themselves (core/links) know nothing of the loop that owns them.

#include <event2/event.h>

#include <csignal>

#include "core/CoreServices.h"
#include "core/FrameInput.h"
#include "core/FrameOutput.h"
#include "core/links/FpgaLanLink.h"
#include "core/links/FpgaSpiLink.h"
#include "core/links/SerialPortManager.h"
#include "core/mainloop/Libevent.h"
#include "platform/Log.h"
#include "platform/SimulatedFpga.h"
#include "platform/SpiDevice.h"

platform::SimulatedFpga& CLibevent::fpgaStandIn() {
    std::call_once(m_fpgaStandInMade, [this] { m_fpgaStandIn = platform::makeServiceSimulatedFpga(); });
    return *m_fpgaStandIn;
}

int CLibevent::createRawSocket(const std::string& interfaceName) {
    return m_fpgaLan.open(interfaceName, fpgaStandIn(), *m_input);
}

void CLibevent::openRawLink(event_base* base) {
    m_rawSocket = createRawSocket("eth2");
    // A link that did not open gets no event: -1 would never fire.
    if (m_rawSocket >= 0) {
        m_rawEvent = event_new(base, m_rawSocket, EV_READ | EV_PERSIST, &CFpgaLanLink::readCallback, &m_fpgaLan);
        if (m_rawEvent != nullptr) event_add(m_rawEvent, nullptr);
    }
}

void CLibevent::closeRawLink() {
    if (m_rawEvent != nullptr) event_free(m_rawEvent);
    m_rawEvent = nullptr;
    m_rawSocket = -1;
    m_fpgaLan.close();
}

void CLibevent::getRawEthernetHeader(uint8_t* header) { fillRawEthernetHeader(header); }

void CLibevent::sendDataToFPGA(std::shared_ptr<_stFrameWrapper> frame) {
    if (logging::shouldLog(logging::Level::debug)) logging::debug("CLibevent/sendDataToFPGA {}", frameWrapperToString(frame));
    if (frame->channelType == FrameChannelType_ATF_LAN) {
        m_fpgaLan.send(frame);
    } else if (frame->channelType == FrameChannelType_ATF_SPI) {
        logging::debug("sendDataToFPGA size = {} FrameChannelType_ATF_SPI", frame->bufferSize);
        spiLink().SendDataToFpga(frame->data, frame->bufferSize);
    }
}

CSerialPortManager& CLibevent::serialLines() {
    std::call_once(m_serialOpened, [this] { m_serialLines.openAll(); });
    return m_serialLines;
}

int CLibevent::serialLineFd(int line) { return serialLines().getLineFd(line); }

CSpi& CLibevent::spiLink() {
    std::call_once(m_spiOpened, [this] { m_spi.init(fpgaStandIn()); });
    return m_spi;
}

void CLibevent::attachSpiInterrupt() {
    // The link (device and interrupt) opens before its event is made, as it
    // always has; each interrupt's frame goes to the input the loop was handed.
    (void)spiLink();
    // The event restores the action it found when it is freed: an ignored
    // SIGIO, never the default one that would end the process at an
    // interrupt that comes during the teardown, whenever the link opened.
    platform::ignoreSigioUntilHandled();
    m_sigioEvent = evsignal_new(
        m_base, SIGIO,
        [](int, short, void* arg) {
            auto* self = static_cast<CLibevent*>(arg);
            readSpiInterrupt(self->spiLink(), *self->m_input);
        },
        this);
    if (m_sigioEvent == nullptr || event_add(m_sigioEvent, nullptr) != 0) {
        logging::error("Could not create/add a spi fpga signal event !\n");
    }
}

void CLibevent::attachSerialLines() {
    CSerialPortManager* serial = &serialLines();
    // Front panel first, then cascade, then video. The events belong to the
    // manager, which stops a line whose peer went away.
    for (int i = 0; i < kSerialLines; ++i) {
        const int line = (i + 2) % kSerialLines;  // 2, 0, 1
        m_serialFds[line] = serial->getLineFd(line);
        m_serialEvents[line] = serial->watchLine(m_base, line);
    }
    // A forwarded host frame counts against its host's answers until its
    // line has written or dropped it.
    serial->setFrameDone([this](const FrameWrapperPtr& frame) { noteHostAnswerReleased(frame); });
    // A cascade answer goes up only to a host still there with room for it.
    serial->setRelayGate([this](const _stFrameWrapper& frame) { return acceptsHostAnswer(frame.route); });
    // What the lines receive goes to the router, a cascade answer to the
    // host the services name and the acknowledgements to the router's send side.
    IFrameInput& input = *m_input;
    IFrameOutput& output = *m_output;
    ICoreServices& services = *m_services;
    serial->setFrameSinks([&input](const FrameWrapperPtr& frame) { input.routeFrame(frame); },
                          [&output](const FrameWrapperPtr& frame) { output.sendRawFrame(frame); });
    serial->setCascadeAnswerTarget([&services] { return services.cascadeAnswerTarget(); });
}

void CLibevent::detachSerialLines() {
    CSerialPortManager* serial = &serialLines();
    // The writers first: a line that does not drain never holds the stop.
    serial->stopWriters();
    for (int line = 0; line < kSerialLines; ++line) {
        serial->unwatchLine(line);
        m_serialEvents[line] = nullptr;
        if (m_serialFds[line] >= 0) serial->closePort(line);
        m_serialFds[line] = -1;
    }
}
