#include "core/links/FpgaLanLink.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include "platform/Locks.h"

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/links/FpgaSpiLink.h"
#include "core/FrameInput.h"
#include "core/loop/LoopHoldMeter.h"
#include "platform/RawEthernet.h"

namespace {

constexpr uint8_t kFpgaAddress[6] = {0x30, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint8_t kArmAddress[6] = {0x40, 0x22, 0x33, 0x44, 0x55, 0x66};

// The open link: read by the loop, written by the LAN output thread, closed
// by the loop's teardown. A sender keeps its own reference while it sends.
platform::Mutex g_linkMutex;
std::shared_ptr<platform::IRawEthernetLink> g_link;

std::shared_ptr<platform::IRawEthernetLink> currentLink() {
    platform::LockGuard lock(g_linkMutex);
    return g_link;
}

}  // namespace

void fillRawEthernetHeader(uint8_t* header) {
    std::memset(header, 0, kRawHeaderSize);
    std::memcpy(header, kFpgaAddress, 6);
    std::memcpy(header + 6, kArmAddress, 6);
    header[12] = 0x0A;
    header[13] = 0x00;
}

SRawLinkCounters& rawLinkCounters() {
    static SRawLinkCounters counters;
    return counters;
}

FrameWrapperPtr rawPacketToWrapper(const uint8_t* packet, int64_t size, int fd) {
    if (packet == nullptr || size <= static_cast<int64_t>(kRawHeaderSize) ||
        std::memcmp(packet, kArmAddress, sizeof(kArmAddress)) != 0) {
        return nullptr;
    }
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->route.fd = fd;
    wrapper->channelType = FrameChannelType_FTA_LAN;
    wrapper->setData(packet + kRawHeaderSize, size - static_cast<int64_t>(kRawHeaderSize));
    return wrapper;
}

void rawRead(int fd);

void rawReadCallback(int fd, short, void*) {
    loophold::CScope hold("FPGA LAN read");
    // A frame whose handling fails (memory short) is dropped alone.
    workboundary::run("FPGA LAN frame", [fd] { rawRead(fd); });
}

void rawRead(int fd) {
    std::shared_ptr<platform::IRawEthernetLink> link = currentLink();
    if (!link) return;
    uint8_t packet[kRawReceiveSize];
    // The sender's link-layer address: the FPGA is the one peer on the link,
    // and nothing answers it by address.
    uint8_t peer[16] = {};
    const ssize_t n = link->receive(packet, sizeof(packet), peer);
    if (n < 1) {
        const int error = errno;
        logging::error("rawReadCallback error:{},{}\n", std::strerror(error), error);
        return;
    }
    FrameWrapperPtr wrapper = rawPacketToWrapper(packet, n, fd);
    if (!wrapper) {
        rawLinkCounters().ignored.fetch_add(1);
        return;
    }
    rawLinkCounters().received.fetch_add(1);
    frameInput().routeFrame(wrapper);
}

int openFpgaRawLink(const std::string& interfaceName) {
    std::shared_ptr<platform::IRawEthernetLink> link = platform::openRawEthernetLink(interfaceName);
    const int fd = link->fd();
    platform::LockGuard lock(g_linkMutex);
    g_link = fd >= 0 ? link : nullptr;
    return fd;
}

void closeFpgaRawLink() {
    platform::LockGuard lock(g_linkMutex);
    g_link.reset();
}

void sendFrameToFpga(const std::shared_ptr<_stFrameWrapper>& frame) {
    if (logging::shouldLog(logging::Level::debug)) logging::debug("CLibevent/sendDataToFPGA {}", frameWrapperToString(frame));
    if (frame->channelType == FrameChannelType_ATF_LAN) {
        logging::debug("sendDataToFPGA size = {} FrameChannelType_ATF_LAN", frame->bufferSize);
        if (frame->sendEnabled == 0) {
            rawLinkCounters().notSent.fetch_add(1);
            return;
        }
        if (frame->data == nullptr || frame->bufferSize <= 0 || frame->bufferSize > 65535) {
            rawLinkCounters().notSent.fetch_add(1);
            logging::error("rawsocket sendto failed: {}", "frame length out of range");
            return;
        }
        std::shared_ptr<platform::IRawEthernetLink> link = currentLink();
        ssize_t sent = -1;
        if (link) sent = link->send(frame->data, static_cast<size_t>(frame->bufferSize));
        else errno = EBADF;
        if (sent < 0) {
            rawLinkCounters().sendFailures.fetch_add(1);
            logging::error("rawsocket sendto failed: {}", std::strerror(errno));
            return;
        }
        rawLinkCounters().sent.fetch_add(1);
    } else if (frame->channelType == FrameChannelType_ATF_SPI) {
        logging::debug("sendDataToFPGA size = {} FrameChannelType_ATF_SPI", frame->bufferSize);
        getSpi()->SendDataToFpga(frame->data, frame->bufferSize);
    }
}
