#pragma once
// The effect line of a save request, as golden sessions and recording fakes
// write it: "save basic", "save input 17/17", "save group 0", ...

#include <string>

#include "params/save/SaveRequest.h"

namespace testsupport {

inline std::string saveLine(const SSaveRequest& r) {
    switch (r.kind) {
        case ESaveKind::Basic: return "save basic";
        case ESaveKind::Security: return "save security";
        case ESaveKind::InputBoard: return "save input " + std::to_string(r.slot) + "/" + std::to_string(r.boardType);
        case ESaveKind::OutputBoard:
            return "save output " + std::to_string(r.slot) + "/" + std::to_string(r.boardType);
        case ESaveKind::OutputBoards: return "save output boards";
        case ESaveKind::OutputGroup: return "save group " + std::to_string(r.group);
        case ESaveKind::OutputGroups: return "save groups";
        case ESaveKind::All: return "save all";
        case ESaveKind::PreviewBoard: return "save preview";
    }
    return "save kind " + std::to_string(static_cast<int>(r.kind));
}

}  // namespace testsupport
