/*
 * Carries frames over raw Ethernet: a read event takes one packet, strips its 32-byte header and
 * routes the rest, while send writes a wrapper's bytes out. open must come first, since it sets
 * both the input that read routes to and the shared link. The mutex covers only the link pointer;
 * reads and writes run on a copy of it, outside the lock.
 */
#include "core/links/FpgaLanLink.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include "platform/Locks.h"

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/FrameInput.h"
#include "core/loop/LoopHoldMeter.h"
#include "platform/RawEthernet.h"

namespace {

constexpr uint8_t kFpgaAddress[6] = {0x30, 0x22, 0x33, 0x44, 0x55, 0x66};
constexpr uint8_t kArmAddress[6] = {0x40, 0x22, 0x33, 0x44, 0x55, 0x66};

}  // namespace

// Destination comes first, then source, then the two type bytes, as Ethernet lays them out; the
// remaining 18 of the 32 bytes stay zero. The buffer must hold kRawHeaderSize bytes.
void fillRawEthernetHeader(uint8_t* header) {
    std::memset(header, 0, kRawHeaderSize);
    std::memcpy(header, kFpgaAddress, 6);
    std::memcpy(header + 6, kArmAddress, 6);
    header[12] = 0x0A;
    header[13] = 0x00;
}

FrameWrapperPtr rawPacketToWrapper(const uint8_t* packet, int64_t size, int fd) {
    // The length test runs before the compare, so the six address bytes are there to read. A
    // 32-byte packet is refused; one of 33 bytes yields a one-byte frame.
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

std::shared_ptr<platform::IRawEthernetLink> CFpgaLanLink::current() {
    platform::LockGuard lock(m_mutex);
    return m_link;
}

void CFpgaLanLink::readCallback(int fd, short, void* arg) {
    loophold::CScope hold("FPGA LAN read");
    auto* link = static_cast<CFpgaLanLink*>(arg);
    // A frame whose handling fails (memory short) is dropped alone.
    workboundary::run("FPGA LAN frame", [link, fd] { link->read(fd); });
}

void CFpgaLanLink::read(int fd) {
    std::shared_ptr<platform::IRawEthernetLink> link = current();
    if (!link) return;
    uint8_t packet[kRawReceiveSize];
    // The sender's link-layer address: the FPGA is the one peer on the link,
    // and nothing answers it by address.
    uint8_t peer[16] = {};
    const ssize_t n = link->receive(packet, sizeof(packet), peer);
    if (n < 1) {
        // Saved before logging, which may itself change errno.
        const int error = errno;
        logging::error("rawReadCallback error:{},{}\n", std::strerror(error), error);
        return;
    }
    FrameWrapperPtr wrapper = rawPacketToWrapper(packet, n, fd);
    if (!wrapper) {
        m_counters.ignored.fetch_add(1);
        return;
    }
    m_counters.received.fetch_add(1);
    handedFrameInput(m_input).routeFrame(wrapper);
}

int CFpgaLanLink::open(const std::string& interfaceName, platform::SimulatedFpga& standIn, IFrameInput& input) {
    m_input = &input;
    std::shared_ptr<platform::IRawEthernetLink> link = platform::openRawEthernetLink(interfaceName, standIn);
    const int fd = link->fd();
    platform::LockGuard lock(m_mutex);
    // A link without a descriptor is not kept, so later reads return at once and sends are counted
    // as failures.
    m_link = fd >= 0 ? link : nullptr;
    return fd;
}

void CFpgaLanLink::close() {
    platform::LockGuard lock(m_mutex);
    m_link.reset();
}

void CFpgaLanLink::send(const std::shared_ptr<_stFrameWrapper>& frame) {
    logging::debug("sendDataToFPGA size = {} FrameChannelType_ATF_LAN", frame->bufferSize);
    if (frame->sendEnabled == 0) {
        m_counters.notSent.fetch_add(1);
        return;
    }
    // The length is still 64-bit and signed here, so a negative one is refused before the cast to
    // size_t could make it huge.
    if (frame->data == nullptr || frame->bufferSize <= 0 || frame->bufferSize > 65535) {
        m_counters.notSent.fetch_add(1);
        logging::error("rawsocket sendto failed: {}", "frame length out of range");
        return;
    }
    std::shared_ptr<platform::IRawEthernetLink> link = current();
    ssize_t sent = -1;
    if (link) sent = link->send(frame->data, static_cast<size_t>(frame->bufferSize));
    else errno = EBADF;
    if (sent < 0) {
        m_counters.sendFailures.fetch_add(1);
        logging::error("rawsocket sendto failed: {}", std::strerror(errno));
        return;
    }
    m_counters.sent.fetch_add(1);
}
