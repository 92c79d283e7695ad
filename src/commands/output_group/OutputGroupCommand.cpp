/*
 * Looks up a group's double-canvas partner and reads fixed-width text.
 */
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <cstring>

#include "model/output_group/OutputGroup.h"

COutputGroup* doubleCanvasPartner(COutputGroupListView groups, const COutputGroupPorts& group) {
    uint8_t linked = 0;
    if (!group.getDoubleCanvasMapCanvas(linked)) return nullptr;
    return groups.find(linked);
}

std::string fixedText(std::span<const uint8_t> bytes, size_t width) {
    const size_t limit = std::min(bytes.size(), width);
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // The bound covers fields without a zero byte: with width 16 and 10 bytes present, at most 10
    // are read.
    return std::string(begin, strnlen(begin, limit));
}
