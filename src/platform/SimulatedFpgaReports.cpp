#include "platform/SimulatedFpgaReports.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/Log.h"

#include "platform/FpgaFrameHeader.h"
#include "platform/Platform.h"
#include "platform/SimulatedChassis.h"
#include "platform/Locks.h"

namespace platform {
namespace {

constexpr size_t kHead = 32;
constexpr uint8_t kDetectCommand = 0x09;
constexpr uint8_t kStatusCommand = 0x0A;
// Where the chassis record keeps the slot and board type the FPGA reports.
constexpr size_t kSourceSlotAt = 3506;
constexpr size_t kSourceTypeAt = 3508;

// A chassis byte; bytes past the end of a short record read as zero.
uint8_t at(const SimulatedFpgaReports::Bytes& r, size_t offset) { return offset < r.size() ? r[offset] : 0; }

void putLe16(SimulatedFpgaReports::Bytes& b, size_t offset, size_t value) {
    b[offset] = static_cast<uint8_t>(value);
    b[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A source record of the given length: the chassis head with the source
// slot and type, and the record's length in its first two bytes.
SimulatedFpgaReports::Bytes sourceHead(const SimulatedFpgaReports::Bytes& r, size_t length, uint16_t slot) {
    SimulatedFpgaReports::Bytes out(length, 0);
    for (size_t i = 0; i < kHead; ++i) out[i] = at(r, i);
    putLe16(out, 0, length);
    putLe16(out, 2, slot);
    out[8] = at(r, kSourceTypeAt);
    return out;
}

// Copies chassis bytes [from, from + count) to the source record at to.
void copyBody(const SimulatedFpgaReports::Bytes& r, size_t from, size_t count, SimulatedFpgaReports::Bytes& out,
              size_t to) {
    for (size_t i = 0; i < count; ++i) out[to + i] = at(r, from + i);
}

// A board of the chassis: its source slot and board type.
uint32_t boardKey(const SimulatedFpgaReports::Bytes& r) {
    return static_cast<uint32_t>(at(r, kSourceSlotAt) | at(r, kSourceSlotAt + 1) << 8 | at(r, kSourceTypeAt) << 16);
}

constexpr size_t kValidAt = 4;  // bit 0: the board is present

bool anyNonZero(const SimulatedFpgaReports::Bytes& r, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (at(r, from + i) != 0) return true;
    }
    return false;
}

SimulatedFpgaReports::Bytes statusPart(const std::vector<SimulatedFpgaReports::Bytes>& records, size_t count,
                                       size_t index) {
    size_t length = 0;
    for (const auto& r : records) length += r.size();
    SimulatedFpgaReports::Bytes frame(SimulatedFpgaReports::kRecordsAt + length, 0);
    // From the main board's FPGA, on the SPI read path.
    SFpgaFrameHeader header{};
    header.lead = kFpgaReplyLead;
    header.slot = 0x00F0;
    header.boardType = 0xF0;
    header.dataLength = static_cast<uint16_t>(frame.size() - kFpgaFrameHeaderSize);
    std::memcpy(frame.data(), &header, sizeof(header));
    frame[kFpgaCommandOffset] = kStatusCommand;
    frame[17] = static_cast<uint8_t>(count);
    frame[18] = static_cast<uint8_t>(index);
    putLe16(frame, 22, length);
    size_t offset = SimulatedFpgaReports::kRecordsAt;
    for (const auto& r : records) {
        std::copy(r.begin(), r.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += r.size();
    }
    return frame;
}

}  // namespace

bool SimulatedFpgaReports::isDetectionRequest(const Bytes& frame) {
    return frame.size() > 18 && frame[0] == kFpgaFrameLead && frame[kFpgaCommandOffset] == kDetectCommand;
}

std::vector<SimulatedFpgaReports::Bytes> SimulatedFpgaReports::sourceRecords(const Bytes& r) {
    const uint16_t slot = static_cast<uint16_t>(at(r, kSourceSlotAt) | at(r, kSourceSlotAt + 1) << 8);
    std::vector<Bytes> out;
    switch (at(r, kSourceTypeAt)) {
        case 0xF0: {
            // The main board's summary, and its clock and work-time block,
            // which the service keeps after the summary.
            Bytes main = sourceHead(r, 1003, slot);
            copyBody(r, 32, 18, main, 32);
            copyBody(r, 50, 234, main, 769);
            out.push_back(std::move(main));
            break;
        }
        case 0x11:
        case 0x26: {
            Bytes input = sourceHead(r, 128, slot);
            copyBody(r, 32, 96, input, 32);
            out.push_back(std::move(input));
            break;
        }
        case 0x81: {
            // One record per chip; the second chip's body sits after the first's.
            Bytes first = sourceHead(r, 64, slot);
            copyBody(r, 32, 32, first, 32);
            out.push_back(std::move(first));
            if (slot == 0x18 && anyNonZero(r, 64, 32)) {
                Bytes second = sourceHead(r, 64, 0x19);
                copyBody(r, 64, 32, second, 32);
                out.push_back(std::move(second));
            }
            break;
        }
        default: {
            // A board the service does not map: its head and the body it has,
            // no longer than a part can carry.
            size_t end = kHead;
            for (size_t i = kMaxRecordsPerPart; i > kHead; --i) {
                if (at(r, i - 1) != 0) {
                    end = i;
                    break;
                }
            }
            Bytes other = sourceHead(r, end, slot);
            copyBody(r, kHead, end - kHead, other, kHead);
            out.push_back(std::move(other));
            break;
        }
    }
    return out;
}

std::vector<SimulatedFpgaReports::Bytes> SimulatedFpgaReports::buildParts(const std::vector<Bytes>& chassisRecords) {
    // Whole records, packed in order.
    std::vector<std::vector<Bytes>> groups;
    size_t used = kMaxRecordsPerPart;
    for (const auto& chassisRecord : chassisRecords) {
        for (auto& record : sourceRecords(chassisRecord)) {
            if (used + record.size() > kMaxRecordsPerPart) {
                groups.emplace_back();
                used = 0;
            }
            used += record.size();
            groups.back().push_back(std::move(record));
        }
    }
    if (groups.size() > kMaxParts) {
        logging::warn("SimulatedFpga: {} report parts do not fit a part count byte; reporting the first {}",
                     groups.size(), kMaxParts);
        groups.resize(kMaxParts);
    }
    std::vector<Bytes> parts;
    for (size_t i = 0; i < groups.size(); ++i) parts.push_back(statusPart(groups[i], groups.size(), i));
    return parts;
}

std::vector<SimulatedFpgaReports::Bytes> SimulatedFpgaReports::withPulledBoards(const std::vector<Bytes>& reported,
                                                                                const std::vector<Bytes>& described) {
    std::set<uint32_t> listed;
    for (const auto& r : described) listed.insert(boardKey(r));
    std::vector<Bytes> out = described;
    size_t insertAt = 0;
    for (const auto& r : reported) {
        const uint32_t key = boardKey(r);
        if (listed.count(key) != 0) {
            const auto it = std::find_if(out.begin(), out.end(), [key](const Bytes& o) { return boardKey(o) == key; });
            insertAt = static_cast<size_t>(it - out.begin()) + 1;
            continue;
        }
        Bytes pulled = r;
        if (pulled.size() > kValidAt) pulled[kValidAt] = static_cast<uint8_t>(pulled[kValidAt] & ~1u);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(pulled));
        ++insertAt;
    }
    return out;
}

void SimulatedFpgaReports::setChassisRecords(const std::vector<Bytes>& records) {
    std::vector<Bytes> parts = buildParts(records);
    platform::LockGuard lock(m_mutex);
    m_parts = std::move(parts);
    m_loaded = true;
    m_fixed = true;
}

void SimulatedFpgaReports::reloadLocked() {
    if (m_fixed || !isDevelopmentMode()) {
        if (!m_loaded) logging::info("SimulatedFpga: the chassis reports in {} status part(s)", m_parts.size());
        m_loaded = true;
        return;
    }
    std::string text;
    if (!SimulatedChassis::readText(text)) {
        m_loaded = true;
        return;
    }
    if (m_loaded && text == m_lastText) return;
    const bool first = !m_loaded;
    m_loaded = true;
    m_lastText = text;
    SimulatedChassis chassis;
    // An invalid description logs its fault once; the last good chassis stays.
    if (!chassis.initFromText(text)) return;
    std::vector<Bytes> reported = withPulledBoards(m_reported, chassis.records());
    // Named once, when its entry goes; it stays pulled out until listed again.
    std::set<uint32_t> listed;
    for (const auto& r : chassis.records()) listed.insert(boardKey(r));
    for (const auto& r : m_reported) {
        if (listed.count(boardKey(r)) == 0 && (at(r, kValidAt) & 1) != 0) {
            logging::info("SimulatedFpga: the board at FPGA slot 0x{:x} (type 0x{:x}) is gone from chassis.json: "
                          "reported pulled out",
                          at(r, kSourceSlotAt) | at(r, kSourceSlotAt + 1) << 8, at(r, kSourceTypeAt));
        }
    }
    m_parts = buildParts(reported);
    m_reported = std::move(reported);
    logging::info("SimulatedFpga: {}the chassis reports in {} status part(s)", first ? "" : "chassis.json changed: ",
                 m_parts.size());
}

std::optional<SimulatedFpgaReports::Bytes> SimulatedFpgaReports::answer(const Bytes& frame) {
    if (!isDetectionRequest(frame)) return std::nullopt;
    platform::LockGuard lock(m_mutex);
    const size_t index = frame[18];
    if (index == 0 || !m_loaded) reloadLocked();
    // An empty chassis has nothing to report; a part index past the report
    // (a stale count on the service's side) gets no answer either, and the
    // service's request cycle starts again from part 0.
    if (index >= m_parts.size()) return std::nullopt;
    return m_parts[index];
}

}  // namespace platform
