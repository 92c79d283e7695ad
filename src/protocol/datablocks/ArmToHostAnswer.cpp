// The code tables of the data-block builder, the handler dispatch and the
// default handler.

#include "protocol/datablocks/ArmToHostAnswer.h"

#include <algorithm>
#include <iterator>
#include "platform/Locks.h"

#include "platform/Log.h"

#include "core/loop/LoopThread.h"

namespace {

constexpr uint16_t kOutsideTable = 0xFFFF;

struct SBlockName {
    uint16_t code;
    const char* name;
};

// Two ways to turn a list entry into a row: the first uses the identifier's own spelling as the
// name, the second the text given with it.
#define TAMRIK_BLOCK_NAME(id, code) {code, #id},
#define TAMRIK_BLOCK_NAME_TEXT(id, code, text) {code, text},
constexpr SBlockName kBlockNames[] = {TAMRIK_DATA_BLOCKS(TAMRIK_BLOCK_NAME, TAMRIK_BLOCK_NAME_TEXT)};
#undef TAMRIK_BLOCK_NAME
#undef TAMRIK_BLOCK_NAME_TEXT

// Checked at compile time because getDataBlockName() searches by halves. Comparing with >= rejects
// a repeated code as well as a wrong order.
constexpr bool namesSorted() {
    for (size_t i = 1; i < std::size(kBlockNames); ++i) {
        if (kBlockNames[i - 1].code >= kBlockNames[i].code) return false;
    }
    return true;
}
static_assert(namesSorted(), "the block list is kept in code order, each code once");

uint32_t buildDefault(CBlockWriter&, const CBlockRequest& request) {
    logging::debug("detect 0x{:04x}", request.code());
    return 0;
}

// Named blocks a host may ask for that have nothing to report.
constexpr SBlockBuilderEntry kEmptyBlocks[] = {
    {DB_FreqMultInfo, buildNothing}, {DB_JsonFile, buildNothing},          {DB_CustomProjectInfo, buildNothing},
    {DB_NetportGroup1, buildNothing}, {DB_BoardWrongCodeRate, buildNothing},
};

// The families' tables merged into one, sorted by code. A code claimed by
// two families is a mistake of ours: the first keeps it and it is logged.
const std::vector<SBlockBuilderEntry>& builderTable() {
    // Built on the first call and kept for the life of the process. The language makes this
    // initialisation run once even if several threads arrive together.
    static const std::vector<SBlockBuilderEntry> table = [] {
        std::vector<SBlockBuilderEntry> t;
        // The order of this list decides who wins a doubly claimed code: the family named earlier
        // keeps it.
        for (std::span<const SBlockBuilderEntry> family :
             {deviceBlockBuilders(), settingBlockBuilders(), inputVideoBlockBuilders(), outputGroupBlockBuilders(),
              outputGroupSceneBlockBuilders(), fileListBlockBuilders(), bindBlockBuilders(),
              outputBoardBlockBuilders(), previewImageBlockBuilders(),
              std::span<const SBlockBuilderEntry>(kEmptyBlocks)}) {
            t.insert(t.end(), family.begin(), family.end());
        }
        // The sort has to be stable, or equal codes could change places and the wrong family would
        // be kept.
        std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
        auto dup = std::adjacent_find(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.code == b.code; });
        while (dup != t.end()) {
            logging::error("data block 0x{:04x} has two builders; the second is ignored", dup->code);
            // Erasing invalidates the iterators behind it, so the search starts again from the
            // front. Three builders for one code take two rounds: the second entry goes first,
            // then the third.
            t.erase(dup + 1);
            dup = std::adjacent_find(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.code == b.code; });
        }
        return t;
    }();
    return table;
}

}  // namespace

uint32_t buildNothing(CBlockWriter&, const CBlockRequest&) { return 0; }

BlockBuilder CArmToHostAnswer::getDataBlockHandler(uint16_t code) {
    if (code == kOutsideTable) return nullptr;
    const std::vector<SBlockBuilderEntry>& table = builderTable();
    // The search stops at the first code not below the one asked for, so equality still has to be
    // tested. With entries 0x10 and 0x20, a request for 0x15 lands on 0x20 and must get the
    // default builder.
    auto it = std::lower_bound(table.begin(), table.end(), code,
                               [](const SBlockBuilderEntry& e, uint16_t c) { return e.code < c; });
    return it != table.end() && it->code == code ? it->build : buildDefault;
}

std::string CArmToHostAnswer::getDataBlockName(uint16_t code) {
    if (code == kOutsideTable) return {};
    auto it = std::lower_bound(std::begin(kBlockNames), std::end(kBlockNames), code,
                               [](const SBlockName& e, uint16_t c) { return e.code < c; });
    // The same equality test as for builders: a hit on the next higher code is not a match.
    return it != std::end(kBlockNames) && it->code == code ? it->name : "Unknown Command";
}

std::vector<uint16_t> CArmToHostAnswer::builtCodes() {
    std::vector<uint16_t> codes;
    for (const SBlockBuilderEntry& e : builderTable()) codes.push_back(e.code);
    return codes;
}

uint32_t CArmToHostAnswer::buildDataBlock(const CBlockRequest& request, uint8_t* data, uint32_t capacity) {
    // For 0xFFFF the handler is null, which runBuilder() turns into a length of 0.
    return runBuilder(getDataBlockHandler(request.code()), request, data, capacity);
}

uint32_t CArmToHostAnswer::runBuilder(BlockBuilder builder, const CBlockRequest& request, uint8_t* data,
                                      uint32_t capacity) {
    // Builders read the model without locking here, so the call belongs on the loop thread.
    TAMRIK_ASSERT_LOOP_THREAD();
    if (builder == nullptr || data == nullptr) return 0;
    CBlockWriter w(data, capacity);
    const uint32_t length = builder(w, request);
    // A block cut short, or longer than its room, is never sent.
    if (w.overflow() || length > capacity) {
        logging::error("data block 0x{:04x} did not fit {} bytes", request.code(), capacity);
        return 0;
    }
    return length;
}
