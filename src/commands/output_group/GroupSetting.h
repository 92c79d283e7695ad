#pragma once
// The common frame of the class-0x10 commands that set one value of a group:
// log the fields, find the group, apply the setter, and only on a change
// write the parameter blocks and report the change, the double-canvas
// partner first. A command is one SGroupSetting row (payload length, log
// text and fields, setter, ids, codes, whether the partner follows); the
// family files turn their tables into command rows with settingRows(). A
// command that deviates has a handler of its own built from the steps below.
// Main loop thread, like every command.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "commands/base/HostCommand.h"
#include "commands/output_group/OutputGroupCommand.h"
#include "util/Wire.h"

class COutputGroup;

namespace ogsetting {

// One argument of the info line: the class name, or a payload field.
enum class EField : uint8_t { None, ClassName, U8, U16, S16, U32, F32 };
struct SLogField {
    EField type = EField::None;
    uint8_t offset = 0;
};
constexpr SLogField className() { return {EField::ClassName, 0}; }
constexpr SLogField u8(uint8_t at) { return {EField::U8, at}; }
constexpr SLogField u16(uint8_t at) { return {EField::U16, at}; }
constexpr SLogField s16(uint8_t at) { return {EField::S16, at}; }
constexpr SLogField u32(uint8_t at) { return {EField::U32, at}; }
constexpr SLogField f32(uint8_t at) { return {EField::F32, at}; }
constexpr size_t kMaxLogFields = 14;

// A short fixed list usable in constant tables.
template <class T, size_t N>
struct TShortList {
    std::array<T, N> values{};
    uint8_t count = 0;
    constexpr TShortList() = default;
    constexpr TShortList(std::initializer_list<T> list) {
        for (T v : list) values[count++] = v;
    }
    constexpr bool empty() const { return count == 0; }
    constexpr std::span<const T> items() const { return {values.data(), count}; }
};
using SParamIds = TShortList<EFpgaParamBlock, 4>;
using SBlockCodes = TShortList<uint16_t, 4>;

struct SGroupSetting {
    uint32_t number = 0;
    uint16_t payloadLen = 0;
    const char* log = "";  // the info line, filled with `fields` in order
    std::array<SLogField, kMaxLogFields> fields{};
    // Stores the value the payload carries (padded reads: bytes past the
    // payload read as zero); true only when it changed.
    bool (*set)(COutputGroup& group, const wire::ByteReader& payload) = nullptr;
    SParamIds ids{};  // none: nothing is written to the FPGA
    SBlockCodes codes{};
    bool mirror = true;  // the double-canvas partner takes the value too
};

// A row's setter that stores into one family: the row's own setter takes
// that family, these hand it the group's.
template <bool (*Set)(COutputGroupColour& group, const wire::ByteReader& payload)>
bool onColour(COutputGroup& group, const wire::ByteReader& payload) {
    return Set(group.colour(), payload);
}
template <bool (*Set)(COutputGroupPorts& group, const wire::ByteReader& payload)>
bool onPorts(COutputGroup& group, const wire::ByteReader& payload) {
    return Set(group.ports(), payload);
}

// ---- the steps, for the commands that deviate ----

// The info line of a row's text and fields.
void logFields(const CCommandCall& c, const char* text, std::span<const SLogField> fields);
// The group payload byte 0 names; null when there is none.
COutputGroup* addressedGroup(CCommandCall& c);
// One group's share of a change: its blocks written (at once or into its
// open batch; nothing when ids is empty), then its saves and upload.
void writeAndReport(CCommandCall& c, COutputGroup& group, const FpgaParamBlockSet& ids, const DataBlockCodes& codes);
// The partner of a valid double canvas (found by the addressed group's
// ports), when it exists, takes the value (apply; its result not looked at),
// then its write and report, before the addressed group's own.
template <class Apply>
void mirrorToPartner(CCommandCall& c, const COutputGroupPorts& group, const FpgaParamBlockSet& ids,
                     const DataBlockCodes& codes, Apply&& apply) {
    COutputGroup* partner = doubleCanvasPartner(c.groups(), group);
    if (partner == nullptr) return;
    apply(*partner);
    writeAndReport(c, *partner, ids, codes);
}

// Content and scene changes of several groups, in list order: the
// scene batch (kind 10) of each with its group save; the content batch
// (kind 9) of each after one output-board save.
void groupsScenesChanged(CCommandCall& c, const std::vector<uint8_t>& groups);
void groupsContentChanged(CCommandCall& c, const std::vector<uint8_t>& groups);

FpgaParamBlockSet idSet(const SParamIds& ids);
DataBlockCodes codeList(const SBlockCodes& codes);

// The whole frame for one row.
void runGroupSetting(CCommandCall& c, const SGroupSetting& setting);

// The settings tables of the family files (what a reference of the
// commands reads: each row's fields and the blocks it pushes), and all of
// them.
std::span<const SGroupSetting> freqMultSettings();
std::span<const SGroupSetting> colorSpaceSettings();
std::span<const SGroupSetting> stereoSettings();
std::span<const SGroupSetting> pictureQualitySettings();
std::span<const SGroupSetting> gammaSettings();
std::span<const SGroupSetting> brightColorSettings();
std::span<const SGroupSetting> fadeSettings();
std::span<const SGroupSetting> canvasSettings();
std::vector<std::span<const SGroupSetting>> settingTables();

// The command rows of a constant table of settings, one per setting.
template <const auto& Table>
constexpr auto settingRows() {
    return tableRows<Table, runGroupSetting>();
}

}  // namespace ogsetting
