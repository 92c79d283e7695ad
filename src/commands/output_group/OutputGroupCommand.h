#pragma once
// What the class-0x10 commands share beside the command pattern: the
// double-canvas partner lookup, the reading of a fixed-width name, and the
// command rows made from a table of like commands. Most
// of the family's rows never answer, not even when the request asks for an
// immediate answer. Main loop thread, like every command.

#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "commands/base/HostCommand.h"

class COutputGroup;
class COutputGroupPorts;

// The linked group of a valid double canvas, when a group has its index.
COutputGroup* doubleCanvasPartner(COutputGroupListView groups, const COutputGroupPorts& group);

// A fixed text field as text: up to its first zero byte, never past width.
std::string fixedText(std::span<const uint8_t> bytes, size_t width);

// Command rows from a table whose entries carry `number` and `payloadLen`:
// row I runs Run(call, Table[I]). The group settings and the layer lists
// are such tables; each of their commands changes stored settings, so each
// row is refused while they are held back.
template <const auto& Table, auto Run, size_t I>
void runTableEntry(CCommandCall& c) {
    Run(c, Table[I]);
}

template <const auto& Table, auto Run, size_t... I>
constexpr std::array<SCommandRow, sizeof...(I)> makeTableRows(std::index_sequence<I...>) {
    return {SCommandRow{.number = Table[I].number,
                        .payloadLen = Table[I].payloadLen,
                        .refusals = kStoredHeldRefusals,
                        .handler = &runTableEntry<Table, Run, I>}...};
}

template <const auto& Table, auto Run>
constexpr auto tableRows() {
    return makeTableRows<Table, Run>(std::make_index_sequence<std::size(Table)>());
}
