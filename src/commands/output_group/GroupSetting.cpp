/*
 * Runs the group setting commands from their table rows and offers the same steps singly to
 * handlers that deviate. A row's payload is logged, its group looked up and its setter called; a
 * reported change leads to the FPGA write and the report, for the partner and then for the
 * addressed group. The payload is read by offset throughout, so logging it first takes nothing
 * away from the setter.
 */
#include "commands/output_group/GroupSetting.h"

#include <bit>

#include <fmt/args.h>

#include "platform/Log.h"

#include "model/output_group/OutputGroup.h"

namespace ogsetting {

// Builds the argument list at run time because the number and types of the fields differ from row
// to row. None entries add no argument, so the unused tail of a row's field array is harmless.
void logFields(const CCommandCall& c, const char* text, std::span<const SLogField> fields) {
    if (!logging::shouldLog(logging::Level::info)) return;
    const wire::ByteReader r = c.reader();
    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const SLogField& f : fields) {
        switch (f.type) {
            case EField::None: break;
            case EField::ClassName: args.push_back(c.name()); break;
            case EField::U8: args.push_back(unsigned{r.padded8(f.offset)}); break;
            case EField::U16: args.push_back(unsigned{r.padded16(f.offset)}); break;
            // Reinterpreted as signed before widening: raw 0xFFFE is logged as -2, not 65534.
            case EField::S16: args.push_back(int{static_cast<int16_t>(r.padded16(f.offset))}); break;
            case EField::U32: args.push_back(r.padded32(f.offset)); break;
            // The four bytes are taken as the float's bit pattern, not converted: 0x3F800000 is
            // logged as 1.
            case EField::F32: args.push_back(std::bit_cast<float>(r.padded32(f.offset))); break;
        }
    }
    // A host's frame, always: the line spends the budget of its command's
    // text (a literal of the command's row), wherever the command runs.
    logging::vwriteBudgeted(logging::Level::info, logging::Site{__FILE__, __LINE__, text}, text, args);
}

COutputGroup* addressedGroup(CCommandCall& c) { return c.group(c.reader().padded8(0)); }

void writeAndReport(CCommandCall& c, COutputGroup& group, const FpgaParamBlockSet& ids, const DataBlockCodes& codes) {
    if (!ids.empty()) c.writeGroupParams(&group, ids);
    c.groupChanged(group.identity().getGroupIdx(), codes);
}

// The saves of all groups are requested before the first upload.
void groupsScenesChanged(CCommandCall& c, const std::vector<uint8_t>& groups) {
    for (uint8_t g : groups) c.save({.kind = ESaveKind::OutputGroup, .group = g});
    for (uint8_t g : groups) c.upload(EUploadKind::GroupScenes, {}, g);
}

// One output-board save covers the whole list and is requested even when the list is empty.
void groupsContentChanged(CCommandCall& c, const std::vector<uint8_t>& groups) {
    c.save({.kind = ESaveKind::OutputBoards});
    for (uint8_t g : groups) c.save({.kind = ESaveKind::OutputGroup, .group = g});
    for (uint8_t g : groups) c.upload(EUploadKind::GroupContent, {}, g);
}

// Copies just the filled entries; the unused slots of the short list hold default values that must
// not be written as ids.
FpgaParamBlockSet idSet(const SParamIds& ids) {
    const auto items = ids.items();
    return FpgaParamBlockSet(items.begin(), items.end());
}

DataBlockCodes codeList(const SBlockCodes& codes) {
    const auto items = codes.items();
    return DataBlockCodes(items.begin(), items.end());
}

// A row without a setter only logs. An unchanged value on the addressed group ends the command
// before the partner is looked at.
void runGroupSetting(CCommandCall& c, const SGroupSetting& setting) {
    logFields(c, setting.log, setting.fields);
    COutputGroup* group = addressedGroup(c);
    if (group == nullptr || setting.set == nullptr) return;
    const wire::ByteReader r = c.reader();
    if (!setting.set(*group, r)) return;
    const FpgaParamBlockSet ids = idSet(setting.ids);
    const DataBlockCodes codes = codeList(setting.codes);
    if (setting.mirror) {
        mirrorToPartner(c, group->ports(), ids, codes, [&](COutputGroup& partner) { setting.set(partner, r); });
    }
    writeAndReport(c, *group, ids, codes);
}

}  // namespace ogsetting

std::vector<std::span<const ogsetting::SGroupSetting>> ogsetting::settingTables() {
    return {freqMultSettings(), colorSpaceSettings(), stereoSettings(), pictureQualitySettings(),
            gammaSettings(),    brightColorSettings(), fadeSettings(),  canvasSettings()};
}
