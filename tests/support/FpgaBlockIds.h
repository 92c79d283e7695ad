#pragma once
// FPGA parameter-block sets as the ids the driver sees, for tests that pin
// which blocks a caller writes by number: a block renamed in the list
// leaves them passing, a block renumbered fails them.

#include <cstdint>
#include <initializer_list>
#include <set>

#include "core/FpgaParamBlocks.h"

namespace testsupport {

inline FpgaParamBlockSet blocksOf(std::initializer_list<uint8_t> ids) {
    FpgaParamBlockSet blocks;
    for (uint8_t id : ids) blocks.insert(static_cast<EFpgaParamBlock>(id));
    return blocks;
}

inline FpgaParamBlockSet blocksOf(const std::set<uint8_t>& ids) {
    FpgaParamBlockSet blocks;
    for (uint8_t id : ids) blocks.insert(static_cast<EFpgaParamBlock>(id));
    return blocks;
}

inline std::set<uint8_t> idsOf(const FpgaParamBlockSet& blocks) {
    std::set<uint8_t> ids;
    for (EFpgaParamBlock block : blocks) ids.insert(fpgaParamBlockId(block));
    return ids;
}

}  // namespace testsupport
