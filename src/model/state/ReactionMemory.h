#pragma once
// What the status reactions of CDeviceSimulatorHelper remember from one FPGA
// report to the next: the FPGA's hot-backup switch flags, the bypass-mode
// view of each layer position, HDR records, signal states, frame multiples
// and frequencies per group, and the last automatic-brightness report.
// Keys are wide enough for every group index and every hot-backup entry.
// Loop thread only (the reactions run there); no lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "model/output_group/VideoId.h"

struct SBypassSlotMemory {
    SVideoId video;
    uint8_t masterState = 255;  // signal-connected bit, 255 while unknown
    uint8_t backupState = 255;
};

struct SReactionMemory {
    // ---- layer hot backup ----
    // The FPGA's last switch flag per layer key; a key not yet seen counts
    // as 255 in group 0 and 0 elsewhere.
    std::map<int32_t, uint8_t> fpgaSwitchFlags;
    uint32_t hotBackupVersion = 0;
    bool bypassStable = false;
    // Enable bit of each hot-backup entry, by list position.
    std::map<size_t, uint8_t> bypassEntryEnables;
    std::map<int32_t, SBypassSlotMemory> bypassSlots;

    // ---- display reactions ----
    using HdrKey = std::tuple<uint16_t, uint8_t, uint8_t>;  // slot, board type, video index
    std::map<HdrKey, std::array<uint8_t, 35>> hdrRecords;
    using SignalKey = std::pair<uint64_t, uint8_t>;  // video id, group index
    std::map<SignalKey, uint8_t> signalConnected;
    std::map<uint8_t, uint8_t> frameMultiples;
    // Per group: one shared value would see two groups at different rates
    // as a change on every report. A group's first value is only recorded.
    std::map<uint8_t, float> verticalFrequencies;

    // ---- automatic brightness ----
    uint8_t autoBrightMode = 0;
    uint8_t autoBrightValue = 0;
    bool autoBrightTimed = false;
    int64_t autoBrightAtNs = 0;

    std::function<int64_t()> nowNs = steadyNowNs;

    static int64_t steadyNowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
