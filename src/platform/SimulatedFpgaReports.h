#pragma once
// The simulated FPGA's answers to the all-boards detection request (command
// 0x09 over SPI): status frames (command 0x0A) carrying the chassis's boards.
//
// The chassis description gives one 3509-byte board-info record per board,
// in the layout the device model applies. The FPGA does not send those: it
// sends its own source records (a 32-byte head whose bytes 0-1 hold the
// record's length, then a body by board type), which the service maps back
// onto board-info records. So each chassis record is turned back into the
// source record(s) it comes from (source slot and board type at bytes
// 3506-3508 of the chassis record), and the source records are packed whole
// into parts of at most 3432 record bytes, since the receiver walks every
// part's records on their own and refuses a record cut across parts.
//
// Status part layout (little-endian): FPGA frame header (lead 0x02, slot
// 0x00F0, board type 0xF0, data length at 14), 16 command 0x0A, 17 part
// count, 18 part index, 22 records length, 24 records.
//
// A board whose entry has gone from "chassis.json" is still reported, as
// the FPGA reports an empty slot: its last record with the valid bit clear,
// in its place among the others (the service counts input and output slots
// in report order). A new entry for it plugs it again.
//
// Thread-safe: answer() runs on whichever thread writes to the simulator.

#include <cstdint>
#include "platform/Locks.h"
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SimulatedFpgaReports {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr size_t kMaxRecordsPerPart = 3432;
    static constexpr size_t kRecordsAt = 24;
    static constexpr size_t kMaxParts = 255;

    // The status part that answers an SPI frame, when the frame is an
    // all-boards detection request and the chassis has boards. Every request
    // for part 0 re-reads "chassis.json", so the parts of one report come
    // from one reading: a changed text rebuilds the report (one log line), an
    // invalid one keeps the last good chassis (one error line per change).
    std::optional<Bytes> answer(const Bytes& frame);
    // Uses these board-info records instead of the chassis file.
    void setChassisRecords(const std::vector<Bytes>& records);

    static bool isDetectionRequest(const Bytes& frame);
    // The FPGA source records that a chassis board-info record comes from.
    static std::vector<Bytes> sourceRecords(const Bytes& chassisRecord);
    // All status parts for a chassis (none for an empty one).
    static std::vector<Bytes> buildParts(const std::vector<Bytes>& chassisRecords);
    // The chassis records to report after `reported`, when the file now
    // describes `described`: those, plus every reported board the file no
    // longer lists (same source slot and type), pulled out, each after the
    // reported board before it that is still listed.
    static std::vector<Bytes> withPulledBoards(const std::vector<Bytes>& reported,
                                               const std::vector<Bytes>& described);

private:
    void reloadLocked();

    platform::Mutex m_mutex;
    bool m_loaded = false;
    bool m_fixed = false;  // records given by setChassisRecords: no file
    std::string m_lastText;
    std::vector<Bytes> m_reported;  // chassis records of the last report, pulled boards included
    std::vector<Bytes> m_parts;
};

}  // namespace platform
