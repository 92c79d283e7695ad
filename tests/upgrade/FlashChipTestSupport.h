#pragma once
// Plays the flash chips behind the microcontrollers and the FPGA for the
// upgrader tests: every flash operation the upgrader sends is decoded from
// its frame (microcontroller flash frames and front-panel lock frames, or
// FPGA flash frames) and kept; written pages land in a flash image; and
// when the upgrader reports its status after an erase or a check, the
// chips answer the way board-status reports do, by setting their
// flash-state bits in the device model (erase done; check done and, when
// the flash image holds the expected CRC, check good) - or stay silent.
// Runs the upgrader on the test's thread with device waits taking no time.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "platform/Sleep.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "util/Wire.h"

namespace upgradetest {

struct SPlayedOp {
    std::string line;        // "mcu" (with its channel type), "fpga" or "lock"
    int channel = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t selection = 0;
    uint8_t chipIdx = 0;
    uint8_t op = 0;          // flash operation (microcontroller coding; FPGA frames mapped back)
    uint32_t address = 0;
    uint32_t length = 0;     // erase and check length
    uint32_t crc = 0;
    uint8_t lockFlag = 0;
    std::vector<uint8_t> head;  // first 8 payload bytes of a microcontroller operation
};

// A chip the player answers for: where its flash-state bits live.
struct SPlayedChip {
    uint16_t slot;
    uint8_t boardType;
    uint8_t chipType;
    uint8_t chipIdx;
};

class FlashChipPlayer {
public:
    bool answerErase = true;
    bool answerCheck = true;
    // Microcontrollers take programs framed; the front panel's font and
    // logo areas take their bytes as they are.
    bool framedMcu = true;
    // The lock flag of the upgrader under test, sampled at every operation.
    std::function<bool()> lockProbe;
    std::vector<bool> lockedAtOps;

    // Plays the chips of the boards in the given tree.
    explicit FlashChipPlayer(CDeviceSimulator& tree) : m_tree(tree), m_waits(0) {
        core.onSendRaw = [this](const FrameWrapperPtr& f) { onFrame(f); };
        model.onUpload = [this](const std::vector<uint16_t>&) { onReport(); };
    }

    void play(const SPlayedChip& chip) { m_chips.push_back(chip); }

    std::vector<SPlayedOp> ops() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ops;
    }
    std::vector<SPlayedOp> opsOf(uint8_t op) const {
        std::vector<SPlayedOp> out;
        for (const SPlayedOp& o : ops()) {
            if (o.line != "lock" && o.op == op) out.push_back(o);
        }
        return out;
    }
    // Bytes [address, address + n) of the flash image (0 where nothing was written).
    std::vector<uint8_t> flash(uint32_t address, uint32_t n) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> out(n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            const auto it = m_flash.find(address + i);
            if (it != m_flash.end()) out[i] = it->second;
        }
        return out;
    }

    // Sets a chip's version record: its program address at record bytes
    // 16-19 and a flash-state byte.
    static void setChipRecord(CDeviceSimulator& tree, const SPlayedChip& c, uint32_t programAddress,
                              uint8_t flashState = 0) {
        CSubBoardSimulator* board = tree.findSubBoard(c.slot, c.boardType, false);
        if (board == nullptr) return;
        SChipVersionInfo v;
        if (auto old = board->findChipVersionInfo(c.chipType, c.chipIdx)) v = *old;
        v.bytes[0] = c.chipType;
        v.bytes[1] = c.chipIdx;
        v.bytes[2] = flashState;
        wire::store32(v.bytes + 16, programAddress);
        board->updateChipVersionInfo(v);
    }

    testsupport::FakeCoreServices core;
    testsupport::FakeModelServices model;

private:
    static constexpr uint8_t kEraseDone = 0x08, kCheckDone = 0x04, kCheckGood = 0x01;

    void onFrame(const FrameWrapperPtr& f) {
        const std::vector<uint8_t> b(f->data, f->data + f->bufferSize);
        SPlayedOp o;
        o.channel = f->channelType;
        if (!b.empty() && b[0] == 0x40 && b.size() >= 9) {
            o.line = "lock";
            o.lockFlag = b[8];
        } else if (!b.empty() && b[0] == 6 && b.size() >= 8 + 23) {
            const uint8_t* p = b.data() + 8;
            o.line = "mcu";
            o.slot = wire::load16(p);
            o.boardType = p[2];
            o.selection = p[3];
            o.chipIdx = p[7];
            o.op = p[14];
            o.address = wire::load32(p + 15);
            o.length = wire::load32(p + 19);
            o.head.assign(p, p + 8);
            if (o.op == 4) o.crc = wire::load32(p + 23);
            if (o.op == 133) keep(o.address, p + 23, b.size() - 8 - 23);
        } else if (b.size() >= 32 + 22) {
            const uint8_t* p = b.data() + 32;  // behind the raw Ethernet head
            o.line = "fpga";
            o.slot = wire::load16(p + 1);
            o.boardType = p[6];
            o.address = wire::load32(p + 18);
            switch (p[17]) {
                case 0x32: o.op = 36; o.length = b.size() >= 32 + 35 ? wire::load32(p + 31) : 0; break;
                case 0x86: o.op = 133; keep(o.address, p + 22, std::min<size_t>(256, b.size() - 32 - 22)); break;
                case 0x87: o.op = 4; o.length = wire::load32(p + 22); o.crc = wire::load32(p + 26); break;
                default: o.op = 0; break;
            }
        } else {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (o.line != "lock") {
            if (o.op == 36) m_pending = o;
            if (o.op == 4) m_pending = o;
        }
        if (lockProbe) lockedAtOps.push_back(lockProbe());
        m_ops.push_back(o);
    }

    void keep(uint32_t address, const uint8_t* data, size_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < n; ++i) m_flash[static_cast<uint32_t>(address + i)] = data[i];
    }

    // The chips answer the last erase or check once it has been asked.
    void onReport() {
        SPlayedOp pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pending.op == 0) return;
            pending = m_pending;
            m_pending = SPlayedOp{};
        }
        uint8_t state = 0;
        if (pending.op == 36) {
            if (!answerErase) return;
            state = kEraseDone;
        } else {
            if (!answerCheck) return;
            // A microcontroller takes its program framed (length, program,
            // CRC) and checks the program behind the length.
            const uint32_t from = pending.line == "mcu" && framedMcu ? pending.address + 4 : pending.address;
            const std::vector<uint8_t> bytes = flash(from, pending.length);
            const uint32_t crc = static_cast<uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
            state = static_cast<uint8_t>(kCheckDone | (crc == pending.crc ? kCheckGood : 0));
        }
        for (const SPlayedChip& c : m_chips) {
            CSubBoardSimulator* board = m_tree.findSubBoard(c.slot, c.boardType, false);
            if (board == nullptr) continue;
            auto v = board->findChipVersionInfo(c.chipType, c.chipIdx);
            if (!v) continue;
            v->bytes[2] = state;
            board->updateChipVersionInfo(*v);
        }
    }

    CDeviceSimulator& m_tree;
    platform::ScopedWaitPercent m_waits;
    mutable std::mutex m_mutex;
    std::vector<SPlayedOp> m_ops;
    std::map<uint32_t, uint8_t> m_flash;
    SPlayedOp m_pending;
    std::vector<SPlayedChip> m_chips;
};

}  // namespace upgradetest
