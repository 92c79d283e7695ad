#pragma once
// The chassis that the simulated FPGA reports when no FPGA is present: a
// description file "chassis.json" at the top of the data root (written with
// a default chassis when missing) turned into one 3509-byte board-info
// record per board, laid out as the FPGA's status answer carries them.
// The service maps the FPGA's records onto fixed slots (the main board's own
// input part at the first input slot, its output part at the first output
// slot, then the input boards and the LED output board); the default
// description's "slot" values are the slots the boards end up at.
// A board with "valid": false is reported as an empty slot (pulled out), and
// so is a board whose entry is deleted while the service runs
// (SimulatedFpgaReports); docs/simulated-chassis.md describes every field.
// Built and read on one thread; the records are plain bytes afterwards.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SimulatedChassis {
public:
    static constexpr size_t kRecordSize = 3509;
    using Record = std::vector<uint8_t>;

    // Reads "<root>/chassis.json", writing the default first when it is
    // missing. False (with one log line) for an unreadable or invalid file;
    // the records are then empty.
    bool init();
    // The text of "<root>/chassis.json", writing the default first when it is
    // missing; false (with one log line) when it cannot be read.
    static bool readText(std::string& text);
    // Builds the records from a description text instead of the file.
    bool initFromText(const std::string& text);

    const std::vector<Record>& records() const { return m_records; }

    static std::string chassisPath();
    static std::string defaultDescription();

private:
    std::vector<Record> m_records;
};

}  // namespace platform
