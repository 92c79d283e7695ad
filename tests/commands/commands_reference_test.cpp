// The integrator's command reference (docs/command-reference.md) against the
// row tables: the page's tables between its "generated" marks are made here
// from every registered row, stub and command class, so that a row added,
// changed or taken away without its page entry fails. With
// TAMRIK_WRITE_COMMAND_REFERENCE=1 the test writes the tables into the page
// instead (then read the page's diff and commit it).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceCommandRegistration.h"
#include "commands/device/DeviceTables.h"
#include "commands/output_group/OutputGroupCommandList.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "commands/output_group/GroupSetting.h"
#include "commands/output_group/OutputGroupTables.h"
#include "protocol/HostCipher.h"
#include "protocol/datablocks/DataBlockList.h"

namespace {

using Tables = std::vector<std::span<const SCommandRow>>;

// What each table is about, as its table of contents says
// (commands/device/DeviceTables.h, commands/output_group/OutputGroupTables.h).
struct SNamedTable {
    // A view, not a copy. referenceTables recognises a table by its address and length, not by its
    // contents, so this must be the very span that the registration lists hold.
    std::span<const SCommandRow> rows;
    // Printed as it stands into a cell of the page's table, so it must hold no vertical bar, which
    // would split the cell.
    const char* subject;
};

// The order here does not reach the page, because the lines are sorted by command number later. A
// registered table without an entry loses all its lines and is reported through `missing`.
std::vector<SNamedTable> subjects() {
    return {
        {quickFileRows(), "a group's quick file"},
        {networkRows(), "network record, device name"},
        {loginRows(), "login flag, account, check"},
        {deviceRecordRows(), "identity records, device EDID"},
        {fileTransferRows(), "package import and export"},
        {imageLibraryRows(), "the image library"},
        {backupRows(), "parameter backups"},
        {mcuReportRows(), "microcontroller reports"},
        {audioRows(), "audio source and outputs"},
        {factoryResetRows(), "factory reset, write without blocks"},
        {netportGroupRows(), "automatic brightness, netport groups"},
        {inputGroupRows(), "input groups and binds"},
        {previewShowRows(), "what a preview port shows"},
        {workingModeRows(), "working mode, fibre mode"},
        {hotBackupRows(), "input hot backup"},
        {connectionRows(), "a connection's communication object"},
        {rcvFileRows(), "receiving-card files"},
        {flashRows(), "flash operations, upgrades"},
        {passThroughRows(), "bytes passed on"},
        {imageLibPeerAnswerRows(), "the image-library peer's answers"},
        {inputVideoRows(), "name, single clip, EDID, gray range"},
        {inputVideoClipRows(), "multi-clips, mosaic, freeze"},
        {inputVideoColorRows(), "brightness, colour, balance"},
        {outputBoardRows(), "port brightness, netport areas, layouts, port enables"},
        {outputGroupLifecycleRows(), "create, remove, rename, move a group"},
        {splitLineRows(), "split lines"},
        {batchCanvasRows(), "write batches, canvas lock and switch"},
        {canvasRows(), "name, canvas size and box distribution"},
        {outputPortAreaRows(), "signal backup, port joint, port areas, layout"},
        {canvasModeRows(), "status, low delay, canvas modes, fades, added delay"},
        {presetSceneRows(), "load, save, edit preset scenes"},
        {presetCyclingRows(), "the preset-cycling block"},
        {sceneGroupRows(), "scene groups"},
        {screenStateRows(), "output, freeze, test pattern, trimming, camera correction"},
        {brightColorRows(), "brightness and colour adjustment"},
        {colorSpaceRows(), "colour space and screen calibration"},
        {pictureQualityRows(), "HDR, image-quality mode, black level"},
        {bitWidthRows(), "output bit width"},
        {gammaRows(), "gamma, highlight and shadow"},
        {autoBrightGammaQueryRows(), "automatic brightness, colour switch, gamma query"},
        {stereoVsyncRows(), "3D output and vertical synchronisation"},
        {freqMultRows(), "frequency multiplication, frame remapping"},
        {layerPlacementRows(), "move, place, clear, size, aspect ratio of layers"},
        {layerAttributeRows(), "lock, transparency, source, hide, capacity of layers"},
        {subtitleRows(), "subtitles and their measuring"},
        {osdItemRows(), "OSD items"},
        {backgroundImageRows(), "background images"},
    };
}

// A block code with the name the service's block list gives it.
std::string blockText(uint16_t code) {
// The block list has two kinds of entry: one is named by its own identifier, the other brings its
// text. Both expand to a {value, text} pair, so one list fills the map. If a value stood twice,
// the map would keep the first name.
#define TAMRIK_REFERENCE_BLOCK(id, value) {value, #id},
#define TAMRIK_REFERENCE_BLOCK_TEXT(id, value, text) {value, text},
    static const std::map<uint16_t, const char*> kNames = {
        TAMRIK_DATA_BLOCKS(TAMRIK_REFERENCE_BLOCK, TAMRIK_REFERENCE_BLOCK_TEXT)};
#undef TAMRIK_REFERENCE_BLOCK
#undef TAMRIK_REFERENCE_BLOCK_TEXT
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex;
    // The width holds for the next output only, so it is set after the prefix; set earlier it
    // would pad "0x" to "000x". The fill and the base stay set. 0x3D comes out as 0x003D.
    out.width(4);
    out.fill('0');
    out << code;
    const auto name = kNames.find(code);
    // A code the list does not know is still printed, as its digits alone.
    return name == kNames.end() ? out.str() : out.str() + " " + name->second;
}

// A settings row's payload, from its log text's field names and its
// fields ("groupIdx={},brightness={}" with u8(0), u16(1)), and the blocks it
// pushes: "0 groupIdx u8, 1 brightness u16; pushes 0x003D DB_OGColorAndBrightInfo".
std::string settingText(const ogsetting::SGroupSetting& setting) {
    using ogsetting::EField;
    // Each name is read backwards from its "={}" over letters, digits and underscores. In
    // "groupIdx={},brightness={}" the first mark is at 8, which gives characters 0 to 7; the
    // search resumes at 11, finds the mark at 22, and the walk back stops at the comma, giving
    // "brightness".
    std::vector<std::string> names;
    const std::string log = setting.log;
    for (size_t at = log.find("={}"); at != std::string::npos; at = log.find("={}", at + 3)) {
        size_t from = at;
        while (from > 0 && (std::isalnum(static_cast<unsigned char>(log[from - 1])) || log[from - 1] == '_')) --from;
        names.push_back(log.substr(from, at - from));
    }
    std::string text;
    size_t named = 0;
    for (const ogsetting::SLogField& field : setting.fields) {
        // These two print nothing and must not use up a name either: the names are paired with the
        // remaining fields by position alone, so one too many would shift every name after it.
        if (field.type == EField::None || field.type == EField::ClassName) continue;
        // A field type that gets past the skip above needs an entry here, because at() throws
        // std::out_of_range for one the map does not hold.
        static const std::map<EField, const char*> kTypes = {
            {EField::U8, "u8"}, {EField::U16, "u16"}, {EField::S16, "s16"}, {EField::U32, "u32"}, {EField::F32, "f32"}};
        // With fewer names in the log text than fields, the rest show "?" with their offset and
        // type, so the field is not lost from the page.
        text += (text.empty() ? "" : ", ") + std::to_string(field.offset) + " " +
                (named < names.size() ? names[named] : std::string("?")) + " " + kTypes.at(field.type);
        ++named;
    }
    std::string pushes;
    for (uint16_t code : setting.codes.items()) pushes += (pushes.empty() ? "" : ", ") + blockText(code);
    // The semicolon separates the pushes from the fields, so it is left out when there are no
    // fields: such a setting reads "pushes 0x003D ..." from the start.
    if (!pushes.empty()) text += (text.empty() ? "" : "; ") + std::string("pushes ") + pushes;
    return text.empty() ? "-" : text;
}

// Null means that the number has no settings row, which is normal: the page then shows "-" in the
// last column. The pointer leads into the table's own storage, not into the list of spans walked
// here.
const ogsetting::SGroupSetting* settingOf(uint32_t number) {
    for (std::span<const ogsetting::SGroupSetting> table : ogsetting::settingTables()) {
        for (const ogsetting::SGroupSetting& setting : table) {
            if (setting.number == number) return &setting;
        }
    }
    return nullptr;
}

// One section of the page. Only the rows in `tables` become lines of its table; stubs and own
// classes have no row to describe, so just their numbers are listed below it.
struct SClassPart {
    uint8_t classByte;
    const char* title;
    Tables tables;
    std::vector<uint32_t> stubs;
    std::vector<uint32_t> ownClasses;
};

// `digits` is a least width: a longer value is printed whole, not cut. commandText drops the first
// two characters to join the parts, so the prefix must stay exactly two characters long: 0x001100
// gives "0x0011" and "0x00", joined as 0x0011/00.
std::string hex(uint32_t value, int digits) {
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex;
    out.width(digits);
    out.fill('0');
    out << value;
    return out.str();
}

// 0x001100 -> `0x0011/00`: frame bytes 0-1 (class << 8 | command) and 2.
std::string commandText(uint32_t number) { return "`" + hex(number >> 8, 4) + "/" + hex(number & 0xFF, 2).substr(2) + "`"; }

// The head, the list read after it and the cipher: "58 + 24 x count (byte 0)",
// "64 (bytes 32 on never logged; bytes 32 on enciphered, flag bit 3 required)".
std::string payloadText(const SCommandRow& row) {
    std::string text = row.payloadLen == kWholePayload ? "as sent" : std::to_string(row.payloadLen);
    const SListRead& list = row.list;
    // No count bytes means no list. With a head of 58, items of 24 and a two-byte count at 4, the
    // text is "58 + 24 x count (byte 4-5)". A maximum or a tail of zero is left out rather than
    // printed as 0.
    if (list.countBytes != 0) {
        text += " + " + std::to_string(list.itemSize) + " x count (byte " + std::to_string(list.countAt);
        if (list.countBytes > 1) text += "-" + std::to_string(list.countAt + list.countBytes - 1);
        if (list.maxCount != 0) text += ", at most " + std::to_string(list.maxCount);
        text += ")";
        if (list.tail != 0) text += " + " + std::to_string(list.tail);
    }
    std::vector<std::string> notes;
    if (row.secretFrom != kNoSecret) notes.push_back("bytes " + std::to_string(row.secretFrom) + " on never logged");
    // The rule is looked up by class and command without the last byte of the number, so rows that
    // differ only in that byte get the same cipher note.
    const SHostCipherRule cipher = hostCipherRule(static_cast<uint16_t>(row.number >> 8));
    if (cipher.enciphered) {
        notes.push_back((cipher.plainHead == 0 ? std::string("all bytes") : "bytes " + std::to_string(cipher.plainHead) + " on") +
                        " enciphered, flag bit 3" + (cipher.plainTaken ? " or plain" : " required"));
    }
    // The first note opens the bracket and the last one closes it; a single note does both, and
    // without notes no empty brackets appear.
    for (size_t i = 0; i < notes.size(); ++i) text += (i == 0 ? " (" : "; ") + notes[i] + (i + 1 == notes.size() ? ")" : "");
    return text;
}

// Both the check and the log text must match. A refusal with the same check but other words is not
// covered by the legend and is printed in full. The null test comes first because a std::string
// must not be built from a null pointer.
bool isHeldRefusal(const SRefusal& r) {
    return r.when == storedSettingsHeld && r.log != nullptr && std::string(r.log) == kStoredSettingsHeldLog;
}

// The held refusal's answer the legend gives once for every row.
bool answersARefusal(const SCommandRow& row) {
    // Held refusals are passed over here, otherwise a row whose only answered refusal is that one
    // would read "none but refusals" and repeat the legend. Refusals without a status do not count
    // as answers.
    return std::any_of(row.refusals.begin(), row.refusals.end(),
                       [](const SRefusal& r) { return r.status != kNoStatus && !isHeldRefusal(r); });
}

std::string answerText(const SCommandRow& row) {
    // Decided first, so the refusals of a row that answers at once are not looked at here; they
    // show in their own column only.
    if (row.answer == EAnswer::Immediate) return "0x00EF status";
    return answersARefusal(row) ? "none but refusals" : "none";
}

// `unworded` gets the refusals that neither log nor say what they check.
std::string refusalsText(const SCommandRow& row, std::vector<std::string>* unworded = nullptr) {
    // The refusals keep the order of the row, which the column's heading promises, so they must
    // not be sorted or merged.
    std::string text;
    for (const SRefusal& r : row.refusals) {
        if (!text.empty()) text += "; ";
        if (isHeldRefusal(r)) {
            text += r.status == kNoStatus ? "held, no status" : "held";
            continue;
        }
        text += r.status == kNoStatus ? std::string("no status") : "status " + std::to_string(r.status);
        if (r.log != nullptr) {
            text += ": `" + std::string(r.log) + "`";
        } else if (r.what != nullptr) {
            text += ": " + std::string(r.what);
        } else if (unworded != nullptr) {
            // Added once for each such refusal, so a command can appear more than once. The page
            // text still shows the status, just without a reason.
            unworded->push_back(commandText(row.number));
        }
    }
    return text.empty() ? "-" : text;
}

// An empty list gives an empty text; referenceTables tests for that itself, to leave the sentence
// out or to write "none".
std::string numberList(const std::vector<uint32_t>& numbers) {
    std::string text;
    for (uint32_t n : numbers) text += (text.empty() ? "" : ", ") + commandText(n);
    return text;
}

std::vector<SClassPart> classParts() {
    // Each span is fetched once and kept, because the vectors below are copied from a begin and an
    // end that must belong to the same range.
    const std::span<const uint32_t> stubs00 = deviceStubNumbers00();
    const std::span<const uint32_t> stubs04 = inputVideoStubNumbers();
    const std::span<const uint32_t> stubs0b = outputBoardStubNumbers();
    const std::span<const uint32_t> stubs10 = class10StubNumbers();
    // The sections appear on the page in this order, and a command class reaches the page only
    // through an entry here.
    return {
        {0x00, "Class 0x00: the device", deviceCommandTables(), {stubs00.begin(), stubs00.end()},
         deviceOwnClassNumbers()},
        {0x04, "Class 0x04: input videos", inputVideoCommandTables(), {stubs04.begin(), stubs04.end()}, {}},
        {0x0B, "Class 0x0B: output boards and ports", outputBoardCommandTables(), {stubs0b.begin(), stubs0b.end()},
         {}},
        {0x10, "Class 0x10: output groups", outputGroupCommandTables(), {stubs10.begin(), stubs10.end()}, {}},
    };
}

// The generated part of the page; `missing` gets the tables no subject names,
// `unworded` the rows with a refusal the page can give no words.
std::string referenceTables(std::vector<std::string>& missing, std::vector<std::string>* unworded = nullptr) {
    const std::vector<SNamedTable> named = subjects();
    std::ostringstream out;
    for (const SClassPart& part : classParts()) {
        struct SLine {
            uint32_t number;
            std::string text;
        };
        // Collected before printing because the tables are grouped by subject, while a reader
        // looks a command up by its number across all tables of the class.
        std::vector<SLine> lines;
        for (std::span<const SCommandRow> rows : part.tables) {
            const auto subject = std::find_if(named.begin(), named.end(), [&](const SNamedTable& t) {
                return t.rows.data() == rows.data() && t.rows.size() == rows.size();
            });
            if (subject == named.end()) {
                // The first row stands for the whole table in the message; an empty table has
                // none, and front() on it would be undefined.
                missing.push_back(rows.empty() ? "an empty table" : "the table of " + commandText(rows.front().number));
                continue;
            }
            for (const SCommandRow& row : rows) {
                const ogsetting::SGroupSetting* setting = settingOf(row.number);
                lines.push_back({row.number, "| " + commandText(row.number) + " | " + payloadText(row) + " | " +
                                                 answerText(row) + " | " + refusalsText(row, unworded) + " | " +
                                                 subject->subject + " | " +
                                                 (setting != nullptr ? settingText(*setting) : "-") + " |"});
            }
        }
        // std::sort promises no order among equal numbers, so a page that comes out the same each
        // time relies on every number having one row.
        std::sort(lines.begin(), lines.end(), [](const SLine& a, const SLine& b) { return a.number < b.number; });
        out << "\n### " << part.title << "\n\n";
        out << "| command | payload bytes | answer | refused (in order) | subject | fields (byte, name, type); pushes |\n";
        out << "|---|---|---|---|---|---|\n";
        for (const SLine& line : lines) out << line.text << "\n";
        if (!part.ownClasses.empty()) {
            out << "\nWith a handling of their own (described above): " << numberList(part.ownClasses) << ".\n";
        }
        out << "\nAccepted and changing nothing (checked, passed down a cascade when addressed there, never "
               "answered): "
            << (part.stubs.empty() ? "none" : numberList(part.stubs)) << ".\n";
    }
    return out.str();
}

// The line break belongs to each mark: the generated text then starts at the beginning of the next
// line, and a mark followed by anything else on its line is not found.
constexpr const char* kBegin = "<!-- generated from the command row tables: begin -->\n";
constexpr const char* kEnd = "<!-- generated from the command row tables: end -->\n";

// Empty when the variable is not set, since a std::string cannot be built from null; the page test
// asserts on that before it reads.
std::string pagePath() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    return source == nullptr ? std::string() : std::string(source) + "/docs/command-reference.md";
}

// A file that cannot be opened gives an empty text, which the page test then reports as a missing
// begin mark together with the path.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(CommandReference, EveryTableHasItsSubject) {
    std::vector<std::string> missing;
    referenceTables(missing);
    EXPECT_TRUE(missing.empty()) << "name the subject of " << (missing.empty() ? "" : missing.front())
                                 << " in this test's subjects()";
}

// A host reading the page learns why a frame was refused: from the error line,
// or, for a refusal that logs none, from the words of its `what`.
TEST(CommandReference, EveryRefusalHasItsWords) {
    // Not checked here: EveryTableHasItsSubject reports these. The rows of a table without a
    // subject are skipped, so their refusals are examined only once the table has its entry in
    // subjects().
    std::vector<std::string> missing;
    std::vector<std::string> unworded;
    referenceTables(missing, &unworded);
    EXPECT_TRUE(unworded.empty()) << "a refusal of " << (unworded.empty() ? "" : unworded.front())
                                  << " logs nothing and has no `what`";
}

TEST(CommandReference, ThePageHoldsEveryRowAsTheTablesHaveIt) {
    const std::string path = pagePath();
    ASSERT_FALSE(path.empty()) << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
    std::string page = readFile(path);
    const size_t begin = page.find(kBegin);
    const size_t end = page.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << path << " has no mark " << kBegin;
    ASSERT_NE(end, std::string::npos) << path << " has no mark " << kEnd;
    // Both positions are unsigned, so with the marks in the wrong order the length `end - from`
    // below would wrap round to a huge number.
    ASSERT_LT(begin, end);
    std::vector<std::string> missing;
    const std::string tables = referenceTables(missing);
    const size_t from = begin + std::string(kBegin).size();
    const std::string onPage = page.substr(from, end - from);
    const char* write = std::getenv("TAMRIK_WRITE_COMMAND_REFERENCE");
    // Only the exact value "1" writes; with any other value the page is compared as usual.
    if (write != nullptr && std::string(write) == "1") {
        // Only the text between the marks is exchanged. The marks and the hand-written text around
        // them stay, so the next run finds its place again. The whole page is then written back
        // over the file.
        page.replace(from, end - from, tables);
        std::ofstream(path) << page;
        SUCCEED() << "written " << path;
        return;
    }
    if (onPage == tables) return;
    // The first line that differs, for the message.
    std::istringstream a(onPage);
    std::istringstream b(tables);
    std::string lineA;
    std::string lineB;
    int line = 0;
    while (true) {
        ++line;
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        // A side that has run out shows "<end>", so the first extra line of the longer side counts
        // as the difference. If both run out together, the texts differ only in the last line
        // break, which getline drops, and the loop must stop there.
        if (!moreA) lineA = "<end>";
        if (!moreB) lineB = "<end>";
        if (lineA != lineB || (!moreA && !moreB)) break;
    }
    ADD_FAILURE() << path << " differs from the command row tables at line " << line
                  << " of its generated part:\n  page:   " << lineA << "\n  tables: " << lineB
                  << "\nRun this test with TAMRIK_WRITE_COMMAND_REFERENCE=1 to write the tables into the page, "
                     "then describe a new command in the page's text.";
}
