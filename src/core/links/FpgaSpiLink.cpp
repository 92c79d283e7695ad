/*
 * Exchanges frames with the FPGA over SPI, raising chip select for a whole frame and lowering it
 * afterwards. init must supply an open device first; without one, transfers log and return false.
 * Reading takes two steps: a fixed-size head gives the frame's length, then a second transfer
 * fetches what is left. One mutex spans each sequence, so frames from different threads cannot mix
 * on the bus.
 */
#include "core/links/FpgaSpiLink.h"

#include <event2/event.h>

#include <csignal>
#include <cstring>
#include <vector>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/FrameInput.h"
#include "core/loop/LoopHoldMeter.h"
#include "platform/FpgaFrameHeader.h"
#include "platform/SpiDevice.h"
#include "util/Wire.h"
#include "platform/Locks.h"

// Returns the whole frame's length, header included, or 0 when the head cannot be loaded, has the
// wrong lead or gives a data length out of range. Callers can use 0 as the failure mark because a
// valid length is never zero.
size_t spiFrameLengthFromResponse(const uint8_t* response, size_t size) {
    SFpgaFrameHeader head{};
    if (response == nullptr || !wire::loadRecord({response, size}, 0, head) || head.lead != kFpgaReplyLead) return 0;
    if (head.dataLength < CSpi::kMinLength || head.dataLength > CSpi::kMaxLength) return 0;
    return static_cast<size_t>(head.dataLength) + kFpgaFrameHeaderSize;
}

CSpi::CSpi() = default;
CSpi::~CSpi() = default;

void CSpi::init(platform::SimulatedFpga& standIn) { init(platform::openSpiDevice(standIn)); }

void CSpi::init(std::unique_ptr<platform::ISpiDevice> device, bool armInterrupt) {
    using platform::ESpiSetting;
    platform::LockGuard lock(m_mutex);
    m_device = std::move(device);
    if (!m_device || !m_device->isOpen()) {
        logging::error("open spi device fail\n");
    } else {
        // Each setting is written, then read back, and the value the device reports replaces the
        // member. Transfers therefore pass on the speed and word size actually in force. A setting
        // that fails is logged and the others are still tried.
        uint32_t value = 0;
        if (!m_device->writeSetting(ESpiSetting::Mode, m_mode)) logging::error("can't set spi mode\n");
        if (!m_device->readSetting(ESpiSetting::Mode, value)) logging::error("can't get spi mode\n");
        else m_mode = value;
        if (!m_device->writeSetting(ESpiSetting::BitsPerWord, m_bits)) logging::error("can't set spi bits per word\n");
        if (!m_device->readSetting(ESpiSetting::BitsPerWord, value)) logging::error("can't get spi bits per word\n");
        else m_bits = static_cast<uint8_t>(value);
        if (!m_device->writeSetting(ESpiSetting::MaxSpeedHz, m_speed)) logging::error("can't set max speed hz\n");
        if (!m_device->readSetting(ESpiSetting::MaxSpeedHz, value)) logging::error("can't get max speed hz\n");
        else m_speed = value;
    }
    logging::info("SpiInit Success");
    if (armInterrupt && (!m_device || !m_device->armInterrupt())) logging::error("open fpga GPIO Interrupt fail\n");
    logging::info("FpgaExtiInterrupt Success\n");
}

// The caller holds m_mutex. A failure is only logged, so the transfer that follows still runs.
void CSpi::setCsLocked(int value) {
    const uint8_t byte = static_cast<uint8_t>(value);
    if (m_device && m_device->isOpen() && m_device->setChipSelect(byte)) return;
    logging::info(byte != 0 ? "can't set cs high\n" : "can't set cs low\n");
}

// Takes the lock for a single transfer and leaves chip select alone; the frame methods below hold
// the lock themselves and call transferLocked instead.
bool CSpi::Transfer(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    platform::LockGuard lock(m_mutex);
    return transferLocked(tx, rx, length);
}

bool CSpi::transferLocked(const uint8_t* tx, uint8_t* rx, uint32_t length) {
    if (length > kMaxTransfer) {
        logging::error("CSpi Transfer len over, len = {}\n", length);
        return false;
    }
    if (tx == nullptr || rx == nullptr) {
        logging::error("Transfer pTx == NULL || pRx == NULL\n");
        return false;
    }
    if (m_device && m_device->isOpen() && m_device->transfer(tx, rx, length, m_speed, m_bits)) return true;
    logging::error("can't send spi message\n");
    return false;
}

bool CSpi::SendDataToFpga(const uint8_t* data, int64_t length) {
    if (data == nullptr) {
        logging::error("SendDataToFpga pData = NULL\n");
        m_refusedWrites.fetch_add(1);
        return false;
    }
    // Checked before any narrowing, so a long frame is refused, never cut.
    if (length <= 0 || length > static_cast<int64_t>(kMaxTransfer)) {
        logging::error("SendDataToFpga len over, len = {}\n", length);
        m_refusedWrites.fetch_add(1);
        return false;
    }
    // The bytes clocked in during a write are discarded, but transferLocked refuses a null receive
    // buffer.
    uint8_t rx[kMaxTransfer];
    std::memset(rx, 0, sizeof(rx));
    // Held from raising chip select to lowering it, so no other transfer falls inside this frame.
    platform::LockGuard lock(m_mutex);
    setCsLocked(1);
    const bool sent = transferLocked(data, rx, static_cast<uint32_t>(length));
    setCsLocked(0);
    return sent;
}

// Fills the wrapper only once the whole frame is in; on false it is left as it was. Every way out
// after chip select goes up must lower it again.
bool CSpi::readFrame(_stFrameWrapper& wrapper) {
    uint8_t tx[kMaxTransfer] = {};
    uint8_t head[kReadHead] = {};
    uint8_t rest[kMaxTransfer] = {};
    tx[0] = 0x02;
    platform::LockGuard lock(m_mutex);
    setCsLocked(1);
    if (!transferLocked(tx, head, kReadHead)) {
        setCsLocked(0);
        return false;
    }
    const size_t frameLength = spiFrameLengthFromResponse(head, sizeof(head));
    if (frameLength == 0) {
        // Only a head that arrived but made no sense is counted here, not a failed transfer.
        m_invalidReads.fetch_add(1);
        setCsLocked(0);
        return false;
    }
    // Clears the request byte, so the second transfer sends only zeros while it clocks in the
    // rest.
    tx[0] = 0;
    // A frame 10 bytes longer than kReadHead needs a second transfer of 10; one that fits the head
    // needs none, and the test keeps the unsigned subtraction from wrapping.
    const size_t restLength = frameLength > kReadHead ? frameLength - kReadHead : 0;
    bool complete = true;
    if (restLength > 0) complete = transferLocked(tx, rest, static_cast<uint32_t>(restLength));
    setCsLocked(0);
    if (!complete) return false;
    std::vector<uint8_t> frame(frameLength);
    // For a frame shorter than the head read, the surplus bytes are left out.
    const size_t fromHead = std::min<size_t>(kReadHead, frameLength);
    std::memcpy(frame.data(), head, fromHead);
    if (restLength > 0) std::memcpy(frame.data() + fromHead, rest, restLength);
    wrapper.setData(frame.data(), static_cast<int64_t>(frame.size()));
    wrapper.channelType = FrameChannelType_FTA_SPI;
    return true;
}

void readSpiInterrupt(CSpi& spi, IFrameInput& input) {
    loophold::CScope hold("FPGA SPI read");
    // A frame whose handling fails (memory short) is dropped alone.
    workboundary::run("FPGA SPI frame", [&spi, &input] {
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        // One call reads at most one frame, and a failed read routes nothing.
        if (spi.readFrame(*wrapper)) input.routeFrame(wrapper);
    });
}
