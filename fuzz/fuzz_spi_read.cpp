// Plays an FPGA that answers the SPI read protocol with arbitrary bytes:
// the frame read must be exactly as long as its length field says, within
// the link's limits, and nothing may be read past what the device gave.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "core/links/FpgaSpiLink.h"
#include "platform/SpiDevice.h"
#include "FuzzTarget.h"

namespace {

class FuzzedFpga : public platform::ISpiDevice {
public:
    FuzzedFpga(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool isOpen() const override { return true; }
    bool writeSetting(platform::ESpiSetting, uint32_t) override { return true; }
    bool readSetting(platform::ESpiSetting, uint32_t&) override { return false; }
    bool setChipSelect(uint8_t) override { return true; }
    bool transfer(const uint8_t*, uint8_t* rx, uint32_t length, uint32_t, uint8_t) override {
        if (length > CSpi::kMaxTransfer) __builtin_trap();
        for (uint32_t i = 0; i < length; ++i) rx[i] = m_at < m_size ? m_data[m_at++] : 0;
        return true;
    }
    bool armInterrupt() override { return true; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

TAMRIK_FUZZ_TARGET(spi_read) {
    static const bool quiet = [] {
        logging::setLevel(logging::Level::off);
        return true;
    }();
    (void)quiet;
    const size_t expected = spiFrameLengthFromResponse(data, size);
    if (expected != 0 && (expected < 32 || expected > 3456)) __builtin_trap();

    CSpi spi;
    spi.init(std::make_unique<FuzzedFpga>(data, size), false);
    _stFrameWrapper frame(false);
    if (spi.readFrame(frame)) {
        if (frame.bufferSize < 32 || frame.bufferSize > 3456 || frame.data[0] != 0x02) __builtin_trap();
        const size_t length = static_cast<size_t>(frame.data[14] | frame.data[15] << 8) + 16;
        if (length != static_cast<size_t>(frame.bufferSize)) __builtin_trap();
    }
    return 0;
}
