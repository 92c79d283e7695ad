/*
 * Gives the caller an SPI device: the kernel's spidev driver when its character device exists,
 * otherwise the simulator. The choice is made once, at opening, and callers then work through
 * ISpiDevice alone. On the real device, settings, chip select and transfers are ioctls on one
 * descriptor, while interrupts arrive as SIGIO from a second device node.
 */
#include "platform/SpiDevice.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/Log.h"

#include "platform/Platform.h"
#include "platform/SimulatedFpga.h"

namespace platform {
namespace {

constexpr const char* kSpiDevice = "/dev/spidev1.0";
constexpr const char* kInterruptDevice = "/dev/spi_device";
// The driver's chip-select control: magic 'k', number 6, writing one byte.
constexpr unsigned long kSpiIocSetCs = 0x40016B06UL;

class CSpidevDevice : public ISpiDevice {
public:
    explicit CSpidevDevice(int fd) : m_fd(fd) {}
    ~CSpidevDevice() override {
        if (m_fd >= 0) ::close(m_fd);
        // The interrupt device stays open for the process's life.
    }

    bool isOpen() const override { return m_fd >= 0; }

    bool writeSetting(ESpiSetting setting, uint32_t value) override {
        switch (setting) {
            case ESpiSetting::Mode: return ::ioctl(m_fd, SPI_IOC_WR_MODE32, &value) >= 0;
            // This ioctl reads a single byte, unlike the 32-bit mode and speed requests, so the
            // value is narrowed into a byte of its own first.
            case ESpiSetting::BitsPerWord: {
                uint8_t bits = static_cast<uint8_t>(value);
                return ::ioctl(m_fd, SPI_IOC_WR_BITS_PER_WORD, &bits) >= 0;
            }
            case ESpiSetting::MaxSpeedHz: return ::ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &value) >= 0;
        }
        return false;
    }

    bool readSetting(ESpiSetting setting, uint32_t& value) override {
        switch (setting) {
            case ESpiSetting::Mode: return ::ioctl(m_fd, SPI_IOC_RD_MODE32, &value) >= 0;
            case ESpiSetting::BitsPerWord: {
                uint8_t bits = 0;
                // The driver fills one byte only; the caller's value stays untouched when the call
                // fails.
                if (::ioctl(m_fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0) return false;
                value = bits;
                return true;
            }
            case ESpiSetting::MaxSpeedHz: return ::ioctl(m_fd, SPI_IOC_RD_MAX_SPEED_HZ, &value) >= 0;
        }
        return false;
    }

    bool setChipSelect(uint8_t value) override { return ::ioctl(m_fd, kSpiIocSetCs, &value) >= 0; }

    // Runs one full-duplex transfer, clocking length bytes out of tx while filling rx. The ioctl
    // returns the number of bytes moved, so success is a positive result and a zero-length
    // transfer reports false.
    bool transfer(const uint8_t* tx, uint8_t* rx, uint32_t length, uint32_t speedHz, uint8_t bitsPerWord) override {
        spi_ioc_transfer record{};
        record.tx_buf = reinterpret_cast<uintptr_t>(tx);
        record.rx_buf = reinterpret_cast<uintptr_t>(rx);
        record.len = length;
        record.speed_hz = speedHz;
        record.delay_usecs = 0;
        record.bits_per_word = bitsPerWord;
        record.cs_change = 0;
        return ::ioctl(m_fd, SPI_IOC_MESSAGE(1), &record) > 0;
    }

    bool armInterrupt() override {
        const int fd = ::open(resolvePath(kInterruptDevice).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        // SIGIO's default action ends the process, so it must be ignored before O_ASYNC lets the
        // driver raise it. The owner is also set first, so that the signal has a process to go to.
        ignoreSigioUntilHandled();
        ::fcntl(fd, F_SETOWN, ::getpid());
        // Reads the current flags so that adding O_ASYNC keeps the others.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_ASYNC);
        return true;
    }

private:
    int m_fd;
};

bool spiDevicePresent() {
    struct stat st {};
    // A regular file or directory at this path counts as no device.
    return ::stat(resolvePath(kSpiDevice).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

void ignoreSigioUntilHandled() {
    struct sigaction current {};
    // A null new action only queries, so a handler installed earlier is left in place.
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        std::signal(SIGIO, SIG_IGN);
    }
}

// The simulated device keeps a reference to standIn, which must therefore outlive it.
std::unique_ptr<ISpiDevice> openSpiDevice(SimulatedFpga& standIn) {
    if (!spiDevicePresent()) return std::make_unique<CSimulatedSpiDevice>(standIn);
    const int fd = ::open(resolvePath(kSpiDevice).c_str(), O_RDWR | O_CLOEXEC);
    // A failed open does not fall back to the simulator: the device is returned with a negative
    // descriptor, and isOpen() tells the caller.
    return std::make_unique<CSpidevDevice>(fd);
}

}  // namespace platform
