/*
 * Plays the FPGA's end of the SPI and LAN links inside the process. What the service sends ends up
 * in capture, which logs it in development mode and, for SPI, may ask the report object for an
 * answer. Answers and injected SPI frames wait in one queue, are announced by a byte in the
 * interrupt pipe and leave through a read session of chipSelect and transfer; injected LAN packets
 * go straight into a socket pair. Session state, queue and descriptors in use by callers are
 * guarded by m_mutex, which capture locks itself, so it is called only after the lock is released.
 * A watcher thread feeds lines from a FIFO into the same injection calls.
 */
#include "platform/SimulatedFpga.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Log.h"

#include "platform/FpgaFrameHeader.h"
#include "platform/Platform.h"
#include "platform/RotatingFile.h"
#include "platform/SimulatedFpgaReports.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace platform {
namespace {

// Bytes in front of the frame header in a LAN packet; an SPI frame begins with the header itself.
constexpr size_t kRawHeader = 32;
constexpr uint32_t kReadCommandLength = 64;
constexpr uint8_t kReadCommand = 0x02;

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same reading of the clock as the seconds, so the fraction belongs to that
    // second.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    // Filled by gmtime_r rather than gmtime, whose static result would be shared between threads
    // that capture at the same time.
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros));
    return text;
}

// Written in place: a picture's rows make the capture's longest lines, and
// a push per digit costs more than the frame's own handling in an
// unoptimised build.
std::string toHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    char* out = text.data();
    for (size_t i = 0; i < size; ++i) {
        // High half first: 0xA5 gives 'a' and then '5'.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return text;
}

// Appends the bytes to out as it goes, so after a false return out may hold the part that was
// read. Whitespace is skipped anywhere, even between the two digits of one byte.
bool parseHex(const std::string& text, SimulatedFpga::Bytes& out) {
    // Holds the first digit of a byte until its partner arrives; -1 means no digit is waiting.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = value;
        } else {
            // For "a5", high is 10 and value is 5, and 10 << 4 | 5 gives 165, which is 0xA5.
            out.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    // A digit left without a partner or a text without digits is refused.
    return high < 0 && !out.empty();
}

// Whether the transfer is the read command of the SPI read protocol: 0x02
// followed by zeros, 64 bytes.
bool isReadCommand(const uint8_t* tx, uint32_t length) {
    // The length is compared first, so tx is not read at all for a transfer of another size,
    // including an empty one.
    if (length != kReadCommandLength || tx[0] != kReadCommand) return false;
    for (uint32_t i = 1; i < length; ++i) {
        if (tx[i] != 0) return false;
    }
    return true;
}

}  // namespace

SimulatedFpga::~SimulatedFpga() {
    // The order here matters: the flag is set before the wake-up so that the watcher sees it when
    // poll returns, and the descriptors are closed only after the thread has ended, since it polls
    // and reads them until then.
    m_stopWatcher.store(true);
    if (m_stopFd >= 0) {
        // An eventfd takes writes of eight bytes, hence the 64-bit value.
        const uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof(one));
    }
    if (m_watcher.joinable()) m_watcher.awaitEnd();
    if (m_stopFd >= 0) ::close(m_stopFd);
    if (m_fifoFd >= 0) ::close(m_fifoFd);
    for (int fd : m_interruptPipe) {
        if (fd >= 0) ::close(fd);
    }
}

std::string SimulatedFpga::capturePath() { return dataRoot() + "/fpga-capture.log"; }

std::string SimulatedFpga::injectPath() { return dataRoot() + "/fpga-inject"; }

void SimulatedFpga::enableBoardReports() {
    platform::LockGuard lock(m_mutex);
    // Kept by shared pointer so that capture can copy it under the lock and use it after
    // unlocking. A second call keeps the existing object.
    if (!m_reports) m_reports = std::make_shared<SimulatedFpgaReports>();
}

size_t SimulatedFpga::pendingSpiFrames() {
    platform::LockGuard lock(m_mutex);
    return m_spiInbound.size();
}

void SimulatedFpga::capture(const char* link, const Bytes& frame) {
    // The destination as the FPGA reads it from the frame header.
    const size_t at = std::strcmp(link, "lan") == 0 ? kRawHeader : 0;
    uint16_t slot = 0;
    uint8_t board = 0;
    uint8_t chip = 0;
    // Requires the header up to its reserved field. A shorter frame is still logged, with slot,
    // board and chip as zero.
    if (frame.size() >= at + offsetof(SFpgaFrameHeader, reserved)) {
        // The destination fields; a header cut after them reads as zeros.
        SFpgaFrameHeader header{};
        std::memcpy(&header, frame.data() + at, std::min(sizeof(header), frame.size() - at));
        slot = header.slot;
        board = header.boardType;
        chip = header.chipIdx;
    }
    char head[96];
    std::snprintf(head, sizeof(head), " %s slot=%04x board=%02x chip=%u len=%zu ", link, slot, board, chip,
                  frame.size());
    // Built before the lock is taken, so turning a long frame into hex does not hold up other
    // callers.
    const std::string line = utcNow() + head + toHex(frame.data(), frame.size());
    std::shared_ptr<SimulatedFpgaReports> reports;
    {
        platform::LockGuard lock(m_mutex);
        // Without a data root there is nowhere of ours to write.
        // Bounded as the log is: a long run, or a file-size limit, never
        // makes the capture the thing that fills the disk or stops writing.
        if (isDevelopmentMode()) appendLineRotating(capturePath(), line, kCaptureFileBytes, kCaptureFiles);
        reports = m_reports;
    }
    // Runs after the lock is released because injectSpiFrame takes the same mutex. Only SPI frames
    // are answered, and an answer that meets a full queue is dropped, with injectSpiFrame counting
    // the refusal.
    if (reports && std::strcmp(link, "spi") == 0) {
        if (auto answer = reports->answer(frame)) injectSpiFrame(std::move(*answer));
    }
}

// ---- SPI ----

void SimulatedFpga::chipSelect(uint8_t value) {
    Bytes written;
    {
        platform::LockGuard lock(m_mutex);
        // Any nonzero value opens a session and discards bytes left from one that was not closed.
        if (value != 0) {
            m_inSession = true;
            m_firstTransfer = true;
            m_readSession = false;
            m_writeBytes.clear();
            return;
        }
        // The bytes are swapped out under the lock so that capture can run without it. A read
        // session has nothing to record.
        if (m_inSession && !m_readSession) written.swap(m_writeBytes);
        m_inSession = false;
        m_readSession = false;
        // A frame that was read only in part is gone once the session ends; the next read command
        // takes the next frame.
        m_readRest.clear();
        m_readAt = 0;
    }
    if (!written.empty()) capture("spi", written);
}

void SimulatedFpga::transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    // Zeros are the answer in each case that has no data: a write, a read with an empty queue, and
    // the part of a transfer beyond the end of a frame.
    std::memset(rx, 0, length);
    Bytes written;
    {
        platform::LockGuard lock(m_mutex);
        // Only the first transfer after the select can be a read command. The same 64 bytes later
        // in a write session are payload and get recorded.
        const bool first = m_firstTransfer;
        m_firstTransfer = false;
        if (first && isReadCommand(tx, length)) {
            m_readSession = true;
            // Removes all waiting interrupt bytes, not just one, which is why frames still queued
            // are announced again below.
            drainInterruptLocked();
            if (m_spiInbound.empty()) {
                m_spiReadsEmpty.fetch_add(1);
                return;
            }
            m_readRest = std::move(m_spiInbound.front());
            m_spiInbound.pop_front();
            // The frame starts in the same transfer as the command. Of a 100-byte frame, 64 bytes
            // go out here and m_readAt becomes 64; the remaining 36 follow in later transfers.
            m_readAt = std::min<size_t>(length, m_readRest.size());
            std::memcpy(rx, m_readRest.data(), m_readAt);
            // One interrupt per frame: announce the next one.
            if (!m_spiInbound.empty()) raiseInterruptLocked();
            return;
        }
        if (m_readSession) {
            // At the end of the frame n is 0, so further transfers in the session return only
            // zeros.
            const size_t n = std::min<size_t>(length, m_readRest.size() - m_readAt);
            std::memcpy(rx, m_readRest.data() + m_readAt, n);
            m_readAt += n;
            return;
        }
        if (m_inSession) {
            // Several transfers in one session add up to a single frame, which chipSelect hands to
            // capture at the end.
            m_writeBytes.insert(m_writeBytes.end(), tx, tx + length);
            return;
        }
        // Without an open session, each transfer counts as a complete frame.
        written.assign(tx, tx + length);
    }
    capture("spi", written);
}

bool SimulatedFpga::armInterrupt() {
    platform::LockGuard lock(m_mutex);
    if (m_interruptArmed) return true;
    // Non-blocking on both ends: the drain loop relies on it to stop at an empty pipe, and a full
    // pipe must not stall a writer that holds m_mutex. An existing pipe is reused.
    if (m_interruptPipe[0] < 0 && ::pipe2(m_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Has to come before O_ASYNC is set, because the default action of SIGIO ends the process.
    ignoreSigioUntilHandled();
    // As the interrupt device does: each byte written to the pipe makes the
    // kernel send SIGIO to this process.
    ::fcntl(m_interruptPipe[0], F_SETOWN, ::getpid());
    ::fcntl(m_interruptPipe[0], F_SETFL, ::fcntl(m_interruptPipe[0], F_GETFL) | O_ASYNC);
    m_interruptArmed = true;
    // Frames queued before arming left no byte in the pipe, since raiseInterruptLocked returns
    // early then; without this they would wait unannounced.
    if (!m_spiInbound.empty()) raiseInterruptLocked();
    return true;
}

// The caller holds m_mutex. The write result is ignored: if the pipe is full, unread interrupt
// bytes are already waiting in it.
void SimulatedFpga::raiseInterruptLocked() {
    if (!m_interruptArmed) return;
    const uint8_t one = 1;
    (void)!::write(m_interruptPipe[1], &one, 1);
}

void SimulatedFpga::drainInterruptLocked() {
    // A read command can arrive before armInterrupt has made the pipe.
    if (m_interruptPipe[0] < 0) return;
    uint8_t sink[64];
    while (::read(m_interruptPipe[0], sink, sizeof(sink)) > 0) {
    }
}

bool SimulatedFpga::injectSpiFrame(Bytes frame) {
    platform::LockGuard lock(m_mutex);
    // A full queue refuses the new frame and keeps the older ones in order.
    if (m_spiInbound.size() >= kMaxQueuedSpiFrames) {
        m_spiInjectionsRefused.fetch_add(1);
        // One line per run of refusals: a full queue must not flood the log.
        if (!m_refusing) {
            logging::warn("SimulatedFpga: {} SPI frames wait unread: injections refused", m_spiInbound.size());
        }
        m_refusing = true;
        return false;
    }
    // Ends the run of refusals, so the next time the queue fills up a warning is logged again.
    m_refusing = false;
    m_spiInbound.push_back(std::move(frame));
    raiseInterruptLocked();
    return true;
}

// ---- LAN ----

void SimulatedFpga::receiveFromService(const uint8_t* data, size_t size) { capture("lan", Bytes(data, data + size)); }

void SimulatedFpga::attachLanPeer(int peerFd) {
    platform::LockGuard lock(m_mutex);
    m_lanPeerFd = peerFd;
}

void SimulatedFpga::detachLanPeer(int peerFd) {
    platform::LockGuard lock(m_mutex);
    // Compared first so that a link being destroyed does not detach a newer one that has attached
    // since.
    if (m_lanPeerFd == peerFd) m_lanPeerFd = -1;
}

bool SimulatedFpga::injectLanPacket(const Bytes& packet) {
    platform::LockGuard lock(m_mutex);
    if (m_lanPeerFd < 0 || packet.empty()) return false;
    // Sent under the lock, so detachLanPeer cannot return, and the link cannot close the
    // descriptor, while the send is in progress. A full socket buffer gives false instead of a
    // wait.
    return ::send(m_lanPeerFd, packet.data(), packet.size(), MSG_DONTWAIT) == static_cast<ssize_t>(packet.size());
}

// ---- injection FIFO ----

bool SimulatedFpga::injectLine(const std::string& line) {
    // The first space separates the link from the hex digits: "lan 01 ff" sends the bytes 0x01 and
    // 0xFF to the LAN peer.
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string link = line.substr(0, space);
    Bytes bytes;
    if (!parseHex(line.substr(space + 1), bytes)) return false;
    if (link == "spi") return injectSpiFrame(std::move(bytes));
    if (link == "lan") return injectLanPacket(bytes);
    return false;
}

std::string SimulatedFpga::refusedLineText(const std::string& line) {
    if (line.size() <= kRefusedLineShown) return line;
    // Keeps the start of the line and adds its full length, so a huge line does not fill the log.
    return line.substr(0, kRefusedLineShown) + "... (" + std::to_string(line.size()) + " characters)";
}

void SimulatedFpga::startInjectWatcher() {
    std::call_once(m_watcherOnce, [this] {
        // Whatever sits at this path from an earlier run is removed first, as mkfifo fails when
        // the name exists. A failure below is final for this object, because call_once counts a
        // normal return as done.
        const std::string path = injectPath();
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0) {
            logging::warn("SimulatedFpga: cannot create {}", path);
            return;
        }
        // Opened for reading and writing so that writers coming and going
        // never leave it at end of file.
        m_fifoFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fifoFd < 0) return;
        // Wakes the watcher for its end: it sleeps until a line or this.
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Started last, because watch uses both descriptors without a lock.
        m_watcher = platform::Thread([this] { watch(); });
    });
}

void SimulatedFpga::watch() {
    ::pthread_setname_np(::pthread_self(), "SimFpgaInject");
    // Carries an unfinished line from one read to the next.
    std::string pending;
    char buffer[4096];
    while (!m_stopWatcher.load()) {
        pollfd p[2] = {{m_fifoFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // Without the stop descriptor (not made), look at the flag now and then.
        if (::poll(p, m_stopFd >= 0 ? 2 : 1, m_stopFd >= 0 ? -1 : 100) <= 0) continue;
        // A wake-up through the stop descriptor alone ends here and goes back to the loop
        // condition, which sees the flag.
        if (!(p[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(m_fifoFd, buffer, sizeof(buffer));
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read can bring several lines or a part of one. From "spi 01\nspi 0" the first line
        // is injected and "spi 0" waits for its rest.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Blank lines pass silently. The warning covers malformed lines as well as a full SPI
            // queue or a missing LAN peer.
            if (!line.empty() && !injectLine(line)) {
                logging::warn("SimulatedFpga: injection not taken: {}", refusedLineText(line));
            }
        }
        // A line without its end that grows without bound is not a frame.
        if (pending.size() > 1 << 20) pending.clear();
    }
}

std::unique_ptr<SimulatedFpga> makeServiceSimulatedFpga() {
    auto fpga = std::make_unique<SimulatedFpga>();
    // In other modes the object is still returned, but it has no injection FIFO and answers no
    // frames.
    if (isDevelopmentMode()) {
        fpga->startInjectWatcher();
        fpga->enableBoardReports();
    }
    return fpga;
}

// ---- the stand-in devices ----

bool CSimulatedSpiDevice::writeSetting(ESpiSetting setting, uint32_t value) {
    // Only remembered, so that readSetting returns what was last set; no setting changes how
    // transfers behave.
    m_settings[static_cast<int>(setting)] = value;
    return true;
}

bool CSimulatedSpiDevice::readSetting(ESpiSetting setting, uint32_t& value) {
    value = m_settings[static_cast<int>(setting)];
    return true;
}

bool CSimulatedSpiDevice::setChipSelect(uint8_t value) {
    m_fpga.chipSelect(value);
    return true;
}

bool CSimulatedSpiDevice::transfer(const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t, uint8_t) {
    m_fpga.transfer(tx, rx, length);
    return true;
}

CSimulatedRawLink::CSimulatedRawLink(SimulatedFpga& fpga) : m_fpga(fpga) {
    // Datagram sockets keep packet boundaries, so one injected packet is one receive. The service
    // reads from m_fds[0], and the simulated FPGA writes to m_fds[1].
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
        m_fds[0] = m_fds[1] = -1;
        logging::error("create raw socket error\n");
        return;
    }
    m_fpga.attachLanPeer(m_fds[1]);
}

CSimulatedRawLink::~CSimulatedRawLink() {
    // Detached before closing; otherwise an injection could write to a descriptor number that is
    // already closed or in use for something else.
    m_fpga.detachLanPeer(m_fds[1]);
    for (int fd : m_fds) {
        if (fd >= 0) ::close(fd);
    }
}

ssize_t CSimulatedRawLink::receive(uint8_t* buffer, size_t capacity, uint8_t peer[16]) {
    // There is no sender address on a socket pair, so the peer field is all zeros. With nothing
    // waiting, recv returns -1 at once.
    std::memset(peer, 0, 16);
    return ::recv(m_fds[0], buffer, capacity, MSG_DONTWAIT);
}

ssize_t CSimulatedRawLink::send(const uint8_t* data, size_t size) {
    if (m_fds[0] < 0) {
        errno = EBADF;
        return -1;
    }
    // Outgoing packets go directly to capture and not through the socket pair, which carries only
    // injected ones.
    m_fpga.receiveFromService(data, size);
    return static_cast<ssize_t>(size);
}

}  // namespace platform
