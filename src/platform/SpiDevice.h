#pragma once
// The SPI link to the FPGA at the byte level: settings, chip select, one
// full-duplex transfer, and the FPGA's interrupt (SIGIO to this process).
// The device implementation drives "/dev/spidev1.0" and "/dev/spi_device";
// where they are absent the simulated FPGA stands behind the same calls.
// Not thread-safe: the caller (CSpi) serialises all use.

#include <cstdint>
#include <memory>

namespace platform {

class SimulatedFpga;

enum class ESpiSetting { Mode, BitsPerWord, MaxSpeedHz };

class ISpiDevice {
public:
    virtual ~ISpiDevice() = default;

    virtual bool isOpen() const = 0;
    virtual bool writeSetting(ESpiSetting setting, uint32_t value) = 0;
    virtual bool readSetting(ESpiSetting setting, uint32_t& value) = 0;
    // The driver's chip-select control.
    virtual bool setChipSelect(uint8_t value) = 0;
    // One transfer of length bytes; rx receives what the FPGA sent meanwhile.
    virtual bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t speedHz,
                          uint8_t bitsPerWord) = 0;
    // Makes each FPGA interrupt send SIGIO to this process. SIGIO is set to
    // be ignored first when nothing handles it yet, so that an interrupt
    // before the main loop's handler exists cannot end the process.
    // False when the interrupt device could not be opened.
    virtual bool armInterrupt() = 0;
};

// The device when "/dev/spidev1.0" exists (under the data root in
// development mode), otherwise the SPI side of the simulated FPGA the
// caller owns (it outlives the device).
std::unique_ptr<ISpiDevice> openSpiDevice(SimulatedFpga& standIn);

// Ignores SIGIO when its action is still the default (which would end the
// process).
void ignoreSigioUntilHandled();

}  // namespace platform
