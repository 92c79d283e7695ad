#include "core/links/SerialPortManager.h"

#include <event2/event.h>

#include <cerrno>
#include <cstring>
#include "platform/Locks.h"

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/CoreServices.h"
#include "core/FrameInput.h"
#include "core/FrameOutput.h"
#include "core/loop/LoopHoldMeter.h"
#include "platform/FpgaFrameHeader.h"
#include "platform/SerialLine.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

namespace {


int32_t inboundChannel(int line) {
    switch (line) {
        case 0: return FrameChannelType_MMCTA_UART;
        case 1: return FrameChannelType_MMVTA_UART;
        default: return FrameChannelType_FMTA_UART;
    }
}

}  // namespace

SSerialCutResult cutSerialFrames(int line, const uint8_t* data, size_t size,
                                 const std::function<void(const uint8_t*, size_t)>& onFrame) {
    // Line 1 speaks the FPGA's frame format, the others the host format.
    const size_t lengthAt = line == 1 ? offsetof(SFpgaFrameHeader, dataLength) : kHostLengthAt;
    const size_t minimum = line == 1 ? kFpgaFrameHeaderSize : kHostLengthAt + 2;
    SSerialCutResult result;
    while (size - result.consumed >= minimum) {
        const uint8_t* frame = data + result.consumed;
        const size_t length = wire::load16(frame + lengthAt);
        if (length > CSerialPortManager::kMaxFrame || length < minimum) {
            result.badLength = true;
            return result;
        }
        if (size - result.consumed < length) break;
        onFrame(frame, length);
        result.consumed += length;
    }
    return result;
}

CSerialPortManager::CSerialPortManager() {
    for (auto& fd : m_fds) fd.store(0);
    for (int line = 0; line < 3; ++line) {
        m_writers[line] = std::make_unique<CSerialLineWriter>(line, [this, line](int fd) {
            // Only the line's own current descriptor is written.
            if (fd < 1 || m_fds[line].load() != fd) return platform::CSharedDescriptor::Pin{};
            return m_lines[line].pin(fd);
        });
    }
    m_devPaths[0] = "/dev/ttyS0";
    m_devPaths[1] = "/dev/ttyS5";
    m_devPaths[2] = "/dev/ttyS6";
}

CSerialPortManager::~CSerialPortManager() {
    stopWriters();
    // Events first: a closed descriptor must not stay in the loop's set.
    for (int line = 0; line < 3; ++line) unwatchLine(line);
    for (int line = 0; line < kLines; ++line) closePort(line);
}

void CSerialPortManager::openAll() {
    McuCascadeUartInit();
    McuVideoUartInit();
    FrontKeyUartInit();
    // The writers' threads start with the lines, not with their first frame
    // (which the loop may queue).
    for (auto& writer : m_writers) writer->start();
}

void CSerialPortManager::McuCascadeUartInit() {
    logging::info("McuCascadeUartInit start\n");
    openPort(0, platform::serialSpeed2500000());
}

void CSerialPortManager::McuVideoUartInit() {
    logging::info("McuVideoUartInit start\n");
    openPort(1, platform::serialSpeed2500000());
}

void CSerialPortManager::FrontKeyUartInit() {
    logging::info("FrontKeyUartInit start\n");
    openPort(2, platform::serialSpeed2500000());
}

void CSerialPortManager::openPort(int line, unsigned speed) {
    if (line < 0 || line >= kLines || m_devPaths[line].empty()) return;
    const int fd = platform::openSerialLine(m_devPaths[line]);
    m_lines[line].reset(fd);
    m_fds[line].store(fd < 0 ? -1 : fd);
    if (fd < 0) {
        logging::info("open usart port {} fail\n", line);
        return;
    }
    // A line that is not a terminal still carries bytes; the attributes
    // only matter on the device. Writes never block: a controller that
    // stops reading fills only its own line's queue.
    platform::setSerialRaw(fd, speed);
    platform::setSerialNonBlocking(fd);
    logging::info("open serial port done,fd={} com={}", fd, line);
}

void CSerialPortManager::closePort(int line) {
    if (line < 0 || line >= kLines) return;
    // Writers see -1 first; a write already under way keeps the descriptor
    // open until it returns (its pin closes it then).
    m_fds[line].store(-1);
    m_lines[line].reset();
}

int CSerialPortManager::getLineFd(int line) const {
    if (line < 0 || line >= kLines) return -1;
    return m_fds[line].load();
}

size_t CSerialPortManager::bytesHeld(int line) const {
    if (line < 0 || line >= 3) return 0;
    return m_buffers[line].rxEnd - m_buffers[line].rxBegin;
}

void CSerialPortManager::readUart(int line) {
    if (line < 0 || line >= 3) return;
    const int fd = getLineFd(line);
    if (fd < 0) return;
    SUartBuffer& buffer = m_buffers[line];
    // Room after the bytes held; they were moved to the start after the
    // last cut, and a frame is never longer than half the buffer.
    uint8_t chunk[kRxBufferSize];
    const size_t room = kRxBufferSize - (buffer.rxEnd - buffer.rxBegin);
    if (room == 0) return;
    const ssize_t n = platform::readSerial(fd, chunk, room);
    const int error = errno;
    // A raw line reads empty when there is nothing (a spurious wake-up);
    // only a hang-up or a hard error ends it.
    if (n == 0 && platform::serialLineHungUp(fd)) {
        lineEnded(line, n, error);
        return;
    }
    if (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
        lineEnded(line, n, error);
        return;
    }
    if (n == 0) m_emptyReads.fetch_add(1);
    receive(line, chunk, n > 0 ? static_cast<size_t>(n) : 0, Clock::now());
}

// The peer hung up or the line failed: the descriptor would stay readable
// for ever, so the line stops here; writers see -1 from now on.
void CSerialPortManager::lineEnded(int line, ssize_t result, int error) {
    if (result == 0) {
        logging::error("serial line {} hung up by its peer; line stopped", line);
    } else {
        logging::error("serial line {} read error: {}; line stopped", line, std::strerror(error));
    }
    if (m_readEvents[line] != nullptr) event_del(m_readEvents[line]);
    closePort(line);
}

void CSerialPortManager::receive(int line, const uint8_t* data, size_t size, Clock::time_point now) {
    if (line < 0 || line >= 3) return;
    SUartBuffer& buffer = m_buffers[line];
    if (buffer.everRead && now - buffer.lastRead >= kPartialFrameLimit && buffer.rxEnd != buffer.rxBegin) {
        m_stalePartialDrops.fetch_add(1);
        buffer.rxBegin = buffer.rxEnd = 0;
    }
    buffer.everRead = true;
    buffer.lastRead = now;
    const size_t room = kRxBufferSize - buffer.rxEnd;
    size = std::min(size, room);
    if (size > 0) std::memcpy(buffer.rxData.get() + buffer.rxEnd, data, size);
    buffer.rxEnd += size;

    const SSerialCutResult cut = cutSerialFrames(line, buffer.rxData.get() + buffer.rxBegin, buffer.rxEnd - buffer.rxBegin,
                                                 [this, line](const uint8_t* frame, size_t length) {
                                                     dispatch(line, frame, length);
                                                 });
    if (cut.badLength) {
        m_badLengthDrops.fetch_add(1);
        buffer.rxBegin = buffer.rxEnd = 0;
        return;
    }
    buffer.rxBegin += cut.consumed;
    const size_t held = buffer.rxEnd - buffer.rxBegin;
    if (held > 0 && buffer.rxBegin > 0) std::memmove(buffer.rxData.get(), buffer.rxData.get() + buffer.rxBegin, held);
    buffer.rxBegin = 0;
    buffer.rxEnd = held;
}

bool CSerialPortManager::isCascadeAnswer(const uint8_t* frame, size_t size) {
    return size >= 2 && frame[1] == 0 && (frame[0] == 0x07 || frame[0] > 0xE0);
}

void CSerialPortManager::dispatch(int line, const uint8_t* frame, size_t size) {
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->route.fd = getLineFd(line);
    wrapper->channelType = inboundChannel(line);
    wrapper->setData(frame, static_cast<int64_t>(size));
    if (line == 0 && isCascadeAnswer(frame, size)) {
        // The request in flight on the cascade route takes the answer (the
        // cascaded devices name no request in it); none: dropped (logged).
        const std::optional<SReplyTarget> target =
            m_cascadeAnswerTarget ? m_cascadeAnswerTarget() : unwiredCoreServiceDefaults().cascadeAnswerTarget();
        if (!target || !target->known()) {
            m_cascadeRepliesDropped.fetch_add(1);
            return;
        }
        target->applyTo(*wrapper);
        // A host that is gone, or that does not take its answers, gets no
        // more: what the cascade sends up never piles up for it.
        const bool open = m_relayGate && m_relayGate(*wrapper);
        if (!open) {
            const uint64_t all = m_cascadeRelaysRefused.fetch_add(1) + 1;
            const CLogBudget::SGrant grant = m_relayRefusalLog.take();
            if (grant.unlogged > 0) logging::warn("serial line 0: {} more cascade answers dropped", grant.unlogged);
            if (grant.log) {
                logging::warn("serial line 0: cascade answer dropped, its host is gone or not reading ({} in all)", all);
            }
            return;
        }
        if (m_sendRaw) m_sendRaw(wrapper);
        else handedFrameOutput(nullptr).sendRawFrame(wrapper);
        return;
    }
    // A frame whose handling fails (memory short) is dropped alone.
    workboundary::run("serial frame", [this, &wrapper] {
        if (m_route) m_route(wrapper);
        else handedFrameInput(nullptr).routeFrame(wrapper);
    });
}

int64_t CSerialPortManager::SendDataToUart(int fd, const uint8_t* data, int64_t size) {
    // Lengths are 16-bit on this path; one that does not fit is refused
    // rather than cut short.
    if (data == nullptr || size <= 0 || size > static_cast<int64_t>(kMaxWrite)) return -1;
    // The pin keeps the line open for the whole write, even when the loop
    // closes it meanwhile.
    platform::CSharedDescriptor::Pin pin;
    for (int line = 0; line < kLines && !pin; ++line) {
        if (fd >= 1 && m_fds[line].load() == fd) pin = m_lines[line].pin(fd);
    }
    if (!pin) {
        logging::error("SendDataToUart failed with invalid fd: {}", fd);
        return -1;
    }
    if (m_writer) return m_writer(*pin, data, static_cast<size_t>(size));
    return platform::writeSerial(*pin, data, static_cast<size_t>(size));
}

std::array<uint8_t, 9> CSerialPortManager::buildStm32Answer(uint8_t value) {
    std::array<uint8_t, 9> frame = {0xF4, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, value};
    unsigned sum = 0;
    for (uint8_t b : frame) sum += b;
    frame[7] = static_cast<uint8_t>((sum & 0x7F) | 0x80);
    return frame;
}

void CSerialPortManager::answerSTM32(int port, uint8_t value) {
    if (port != 0 && port != 1) {
        logging::error("{}: no line for port {}", "answerSTM32", port);
        return;
    }
    const auto bytes = buildStm32Answer(value);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    wrapper->debug = "answerSTM32";
    wrapper->channelType = port == 0 ? FrameChannelType_ATMMC_UART : FrameChannelType_ATFM_UART;
    wrapper->route.fd = getLineFd(port == 0 ? 0 : 2);
    if (m_sendRaw) m_sendRaw(wrapper);
    else handedFrameOutput(nullptr).sendRawFrame(wrapper);
    logging::info("{}:mcu version info change, send ack", "answerSTM32");
}

void CSerialPortManager::setFrameSinks(FrameSink route, FrameSink sendRaw) {
    m_route = std::move(route);
    m_sendRaw = std::move(sendRaw);
}

void CSerialPortManager::setCascadeAnswerTarget(CascadeAnswerTarget target) {
    m_cascadeAnswerTarget = std::move(target);
}

void CSerialPortManager::setLineWriter(LineWriter writer) {
    m_writer = std::move(writer);
    for (auto& w : m_writers) w->setWrite(m_writer);
}

void CSerialPortManager::setRelayGate(RelayGate gate) { m_relayGate = std::move(gate); }

bool CSerialPortManager::queueFrame(int line, const FrameWrapperPtr& frame) {
    if (line < 0 || line >= 3) return false;
    return m_writers[line]->enqueue(frame);
}

CSerialLineWriter& CSerialPortManager::lineWriter(int line) { return *m_writers[line < 0 || line > 2 ? 0 : line]; }

void CSerialPortManager::stopWriters() {
    for (auto& w : m_writers) w->stop();
}

void CSerialPortManager::setFrameDone(CSerialLineWriter::DoneFn done) {
    for (auto& w : m_writers) w->setDone(done);
}

// ---- the lines' read events on the main loop ----

namespace {

void readLine0(evutil_socket_t, short, void* arg) {
    loophold::CScope hold("serial line 0 read");
    workboundary::run("serial line 0 read", [arg] { static_cast<CSerialPortManager*>(arg)->readUart(0); });
}
void readLine1(evutil_socket_t, short, void* arg) {
    loophold::CScope hold("serial line 1 read");
    workboundary::run("serial line 1 read", [arg] { static_cast<CSerialPortManager*>(arg)->readUart(1); });
}
void readLine2(evutil_socket_t, short, void* arg) {
    loophold::CScope hold("serial line 2 read");
    workboundary::run("serial line 2 read", [arg] { static_cast<CSerialPortManager*>(arg)->readUart(2); });
}

}  // namespace

event* CSerialPortManager::watchLine(event_base* base, int line) {
    if (line < 0 || line >= 3 || base == nullptr) return nullptr;
    unwatchLine(line);
    // A line that did not open gets no event: a descriptor of -1 would never fire.
    const int fd = getLineFd(line);
    if (fd < 0) return nullptr;
    event_callback_fn callbacks[3] = {readLine0, readLine1, readLine2};
    m_readEvents[line] = event_new(base, fd, EV_READ | EV_PERSIST, callbacks[line], this);
    if (m_readEvents[line] != nullptr) event_add(m_readEvents[line], nullptr);
    return m_readEvents[line];
}

void CSerialPortManager::unwatchLine(int line) {
    if (line < 0 || line >= 3 || m_readEvents[line] == nullptr) return;
    event_free(m_readEvents[line]);
    m_readEvents[line] = nullptr;
}

bool CSerialPortManager::isWatching(int line) const {
    if (line < 0 || line >= 3 || m_readEvents[line] == nullptr) return false;
    return event_pending(m_readEvents[line], EV_READ, nullptr) != 0;
}
