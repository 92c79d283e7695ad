#pragma once
// The SPI link to the FPGA: writes parameter frames, and reads one frame
// each time the FPGA raises its interrupt (SIGIO on the main loop). The
// device itself is the platform's (platform/SpiDevice.h); this is the FPGA
// protocol on top of it. The main loop owns the link (CLibevent).
//
// Thread-safe: a write (output thread) and an interrupt-driven read (main
// loop thread) share the device and its chip-select line, so every frame's
// sequence (chip select, transfers, chip select) runs under one lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include "platform/Locks.h"

#include "core/frames/FrameWrapper.h"

namespace platform {
class ISpiDevice;
class SimulatedFpga;
}

// The SPI read protocol: the first transfer of a read answers 64 bytes; the
// response is valid when its byte 0 is 0x02 and its 16-bit length L at bytes
// 14 and 15 is 16 to 3440, and the frame is then L + 16 bytes long.
// Returns that frame length, or 0 for an invalid response. Pure; never reads
// past size.
size_t spiFrameLengthFromResponse(const uint8_t* response, size_t size);

class IFrameInput;

class CSpi {
public:
    static constexpr uint32_t kMaxTransfer = 3456;
    static constexpr uint32_t kReadHead = 64;
    static constexpr uint16_t kMinLength = 16;
    static constexpr uint16_t kMaxLength = 3440;

    CSpi();
    ~CSpi();
    CSpi(const CSpi&) = delete;
    CSpi& operator=(const CSpi&) = delete;

    // Opens and configures the device found by the platform layer (the
    // owner's simulated FPGA where the device is absent) and arms the
    // interrupt; every failure is logged and the link goes on.
    void init(platform::SimulatedFpga& standIn);
    // The same with a given device (tests, fuzzing).
    void init(std::unique_ptr<platform::ISpiDevice> device, bool armInterrupt = true);

    bool Transfer(const uint8_t* tx, uint8_t* rx, uint32_t length);
    // Writes one frame; false when refused or the transfer failed.
    bool SendDataToFpga(const uint8_t* data, int64_t length);
    // Reads one frame into the wrapper (channel type 0); false when the FPGA
    // had no valid frame.
    bool readFrame(_stFrameWrapper& wrapper);

    uint32_t mode() const { return m_mode; }
    uint32_t speedHz() const { return m_speed; }
    uint8_t bitsPerWord() const { return m_bits; }
    uint64_t invalidReads() const { return m_invalidReads.load(); }
    uint64_t refusedWrites() const { return m_refusedWrites.load(); }

private:
    void setCsLocked(int value);
    bool transferLocked(const uint8_t* tx, uint8_t* rx, uint32_t length);

    platform::Mutex m_mutex;
    std::unique_ptr<platform::ISpiDevice> m_device;
    uint32_t m_mode = 1;  // SPI_MODE_1
    uint32_t m_speed = 10000000;
    uint8_t m_bits = 8;
    std::atomic<uint64_t> m_invalidReads{0};
    std::atomic<uint64_t> m_refusedWrites{0};
};

// What the SIGIO event does: reads one frame from the link and hands it to
// input (the router the link's owner was handed). Main loop thread.
void readSpiInterrupt(CSpi& spi, IFrameInput& input);
