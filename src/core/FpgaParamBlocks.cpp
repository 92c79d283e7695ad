/*
 * Derives the block list, the names and the log texts from the one macro list in the header. The
 * tables are built at compile time and never change, so lookups need no lock.
 */
#include "core/FpgaParamBlocks.h"

#include <algorithm>
#include <array>

namespace {

struct SBlockName {
    EFpgaParamBlock block;
    const char* name;
};

// The id goes unused here because the enum value already carries it.
#define TAMRIK_FPGA_BLOCK_NAME(name, id) SBlockName{EFpgaParamBlock::name, #name},
constexpr SBlockName kBlockNames[] = {TAMRIK_FPGA_PARAM_BLOCKS(TAMRIK_FPGA_BLOCK_NAME)};
#undef TAMRIK_FPGA_BLOCK_NAME

constexpr auto kBlocks = [] {
    std::array<EFpgaParamBlock, std::size(kBlockNames)> blocks{};
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = kBlockNames[i].block;
    return blocks;
}();

// Looked up by id, so the list must stay in id order.
constexpr bool ascending() {
    for (size_t i = 1; i < std::size(kBlockNames); ++i) {
        // Equal neighbours fail too, so a duplicate id stops the build; gaps such as 10 to 12
        // pass.
        if (kBlockNames[i - 1].block >= kBlockNames[i].block) return false;
    }
    return true;
}
static_assert(ascending(), "the FPGA parameter blocks are listed once each, in id order");

}  // namespace

std::span<const EFpgaParamBlock> allFpgaParamBlocks() { return kBlocks; }

const char* fpgaParamBlockName(EFpgaParamBlock block) {
    const auto* end = std::end(kBlockNames);
    const auto* it = std::lower_bound(std::begin(kBlockNames), end, block,
                                      [](const SBlockName& entry, EFpgaParamBlock b) { return entry.block < b; });
    // The search gives the first entry not below the id: 11 lands on 12, which differs, so the
    // result is null; an id above 72 lands on the end.
    return it != end && it->block == block ? it->name : nullptr;
}

std::string fpgaParamBlockText(EFpgaParamBlock block) {
    std::string text = std::to_string(fpgaParamBlockId(block));
    if (const char* name = fpgaParamBlockName(block)) {
        text += ':';
        text += name;
    }
    return text;
}

std::string fpgaParamBlockList(const FpgaParamBlockSet& blocks, const char* separator) {
    std::string text;
    // The set iterates in id order whatever the insertion order: 27 and 9 give
    // "9:PortDisable,27:NetportBright".
    for (EFpgaParamBlock block : blocks) {
        if (!text.empty()) text += separator;
        text += fpgaParamBlockText(block);
    }
    return text;
}
