#pragma once
// One request to save a category of the device model. Boards and output
// groups are named by key (slot and board type, group index), never by
// pointer: a job may run seconds after the request, when the board or group
// it names may be gone. Plain value; copied into the queue and the batch.

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/board/BoardPlug.h"  // SBoardKey

enum ESaveParamType : int32_t {
    ESaveParamType_All = 1,
    ESaveParamType_Basic = 2,
    ESaveParamType_Security = 3,
    ESaveParamType_OutputGroup = 4,
    ESaveParamType_OutputGroups = 5,
    ESaveParamType_InputBoard = 6,
    ESaveParamType_OutputBoard = 7,
    ESaveParamType_PreviewBoard = 8,
    ESaveParamType_MonitorBase = 9,
};

struct SSaveParamJob {
    int32_t type = 0;
    std::vector<uint8_t> outputGroups;  // group indices
    std::list<SBoardKey> inputBoards;
    std::list<SBoardKey> outputBoards;
    // Every output board present when the batch is taken: listed then, on
    // the model's thread, never by whoever asked.
    bool everyOutputBoard = false;
    std::string monitorParams;  // takes no part in the ordering
    // Boards whose stored file could not be read: their writers pass over
    // them and a save of everything carries their files over (no part in
    // the ordering; filled when the batch is taken).
    std::set<SBoardKey> keptInputBoards;
    std::set<SBoardKey> keptOutputBoards;
    bool keptPreviewBoard = false;

    // Type, then the three key sequences lexicographically (a proper prefix
    // is smaller), then the every-board flag; the map of pending jobs is keyed by this order.
    bool operator<(const SSaveParamJob& o) const {
        return std::tie(type, outputGroups, inputBoards, outputBoards, everyOutputBoard) <
               std::tie(o.type, o.outputGroups, o.inputBoards, o.outputBoards, o.everyOutputBoard);
    }
};
