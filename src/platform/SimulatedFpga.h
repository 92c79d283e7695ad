#pragma once
// The stand-in for the FPGA when its SPI device and raw-Ethernet link are
// absent. Every frame written to it is appended to "fpga-capture.log" at the
// top of the data root (nothing is written without a data root), one line
// per frame:
//   <UTC time> <link> slot=<hex> board=<hex> chip=<dec> len=<n> <hex bytes>
// with the link "spi" or "lan" and the destination taken from the FPGA
// frame header (after the 32-byte raw header on the LAN link); the hex bytes
// are the whole frame as written (LAN frames with their raw header). The
// file rotates at 16 MiB, keeping four older ones.
//
// Frames can be injected as if the FPGA sent them: over SPI (queued, then
// announced with the interrupt, read with the SPI read protocol) or over the
// raw-Ethernet link (one packet, raw header included). A running service
// takes injections from the FIFO "fpga-inject" at the top of the data root:
// one line per frame, "spi <hex bytes>" or "lan <hex bytes>".
//
// With board reports enabled (the service's simulator), an all-boards
// detection request written over SPI is answered with the chassis's status
// part as an injected SPI frame (SimulatedFpgaReports).
//
// Thread-safe: the loop thread reads, the output threads write, the watcher
// thread and tests inject.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include "platform/Locks.h"
#include <mutex>
#include <string>
#include "platform/Thread.h"
#include <vector>

#include "platform/RawEthernet.h"
#include "platform/SpiDevice.h"

namespace platform {

class SimulatedFpgaReports;

class SimulatedFpga {
public:
    using Bytes = std::vector<uint8_t>;

    SimulatedFpga() = default;
    ~SimulatedFpga();
    SimulatedFpga(const SimulatedFpga&) = delete;
    SimulatedFpga& operator=(const SimulatedFpga&) = delete;

    static std::string capturePath();
    static std::string injectPath();

    // SPI side, in the order the SPI link uses them.
    void chipSelect(uint8_t value);
    void transfer(const uint8_t* tx, uint8_t* rx, uint32_t length);
    bool armInterrupt();

    // LAN side: a packet from the service.
    void receiveFromService(const uint8_t* data, size_t size);
    // The open service-side link that LAN injections reach (one at a time).
    void attachLanPeer(int peerFd);
    void detachLanPeer(int peerFd);

    // SPI frames waiting to be read by the service at most; past it an
    // injection is refused (a service that stopped reading cannot make the
    // simulator hold without bound).
    static constexpr size_t kMaxQueuedSpiFrames = 4096;
    // The capture rotates as the log does ("fpga-capture.log.1", ...).
    static constexpr uint64_t kCaptureFileBytes = 16 * 1024 * 1024;
    static constexpr size_t kCaptureFiles = 4;
    // Characters of a refused injection line that its log line shows.
    static constexpr size_t kRefusedLineShown = 120;

    // Injection as if from the FPGA; false when the queue is full.
    bool injectSpiFrame(Bytes frame);
    bool injectLanPacket(const Bytes& packet);
    // Handles one line of the inject FIFO; false for a line it cannot read.
    bool injectLine(const std::string& line);
    // Creates the FIFO and starts the thread that watches it (once).
    void startInjectWatcher();

    // Answers detection requests from the chassis description from now on.
    void enableBoardReports();

    uint64_t spiReadsEmpty() const { return m_spiReadsEmpty.load(); }
    size_t pendingSpiFrames();
    uint64_t spiInjectionsRefused() const { return m_spiInjectionsRefused.load(); }
    // The log text of a refused injection line: its start and its length.
    static std::string refusedLineText(const std::string& line);

private:
    void capture(const char* link, const Bytes& frame);
    void raiseInterruptLocked();
    void drainInterruptLocked();
    void watch();

    platform::Mutex m_mutex;
    // SPI session between chip select high and low.
    bool m_inSession = false;
    bool m_firstTransfer = true;
    bool m_readSession = false;
    Bytes m_writeBytes;
    Bytes m_readRest;
    size_t m_readAt = 0;
    std::deque<Bytes> m_spiInbound;
    bool m_refusing = false;  // the last SPI injection was refused
    int m_interruptPipe[2] = {-1, -1};
    bool m_interruptArmed = false;
    int m_lanPeerFd = -1;
    std::shared_ptr<SimulatedFpgaReports> m_reports;

    std::atomic<uint64_t> m_spiReadsEmpty{0};
    std::atomic<uint64_t> m_spiInjectionsRefused{0};

    std::once_flag m_watcherOnce;
    platform::Thread m_watcher;
    std::atomic<bool> m_stopWatcher{false};
    int m_fifoFd = -1;
    int m_stopFd = -1;
};

// The simulator the service's stand-in devices share, made by the owner of
// the FPGA's links: in development mode it watches the inject FIFO and
// answers board detection from the chassis description.
std::unique_ptr<SimulatedFpga> makeServiceSimulatedFpga();

// The SPI device of the simulator.
class CSimulatedSpiDevice : public ISpiDevice {
public:
    explicit CSimulatedSpiDevice(SimulatedFpga& fpga) : m_fpga(fpga) {}
    bool isOpen() const override { return true; }
    bool writeSetting(ESpiSetting setting, uint32_t value) override;
    bool readSetting(ESpiSetting setting, uint32_t& value) override;
    bool setChipSelect(uint8_t value) override;
    bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t speedHz, uint8_t bitsPerWord) override;
    bool armInterrupt() override { return m_fpga.armInterrupt(); }

private:
    SimulatedFpga& m_fpga;
    uint32_t m_settings[3] = {0, 0, 0};
};

// The raw-Ethernet link of the simulator: a datagram socket pair, one end
// watched by the service, the other fed by injections.
class CSimulatedRawLink : public IRawEthernetLink {
public:
    explicit CSimulatedRawLink(SimulatedFpga& fpga);
    ~CSimulatedRawLink() override;
    int fd() const override { return m_fds[0]; }
    ssize_t receive(uint8_t* buffer, size_t capacity, uint8_t peer[16]) override;
    ssize_t send(const uint8_t* data, size_t size) override;

private:
    SimulatedFpga& m_fpga;
    int m_fds[2] = {-1, -1};
};

}  // namespace platform
