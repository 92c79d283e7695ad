/*
 * Turns a JSON description of boards into fixed-size binary records, one for each entry of its
 * "boards" list. The usual path is init, which takes the file's text from readText and passes it
 * to initFromText; that parses it and has buildRecord fill a zeroed record with the common head
 * and then whichever optional sections the board has. Number fields go through one range check,
 * and the first fault is logged and passed up as false, which refuses the whole description. The
 * member list is filled only after the last board has succeeded, so a failed parse leaves no
 * partial set behind.
 */
#include "platform/SimulatedChassis.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "platform/Platform.h"

namespace platform {
namespace {

using nlohmann::json;

// One more than the highest "videoIdx" that writeInputs accepts, since an input without that field
// takes its list position as index.
constexpr unsigned kMaxInputs = 11;
constexpr unsigned kMaxFibers = 4;
// The link masks are 16 bits wide, so a larger count would have ports without a bit.
constexpr unsigned kMaxNetportsPerGroup = 16;

// Stores values low byte first at byte offsets from the start of the record. The at() call throws
// std::out_of_range past the end, which the json::exception handler in initFromText does not
// catch, so every offset used here has to stay below kRecordSize.
struct RecordWriter {
    SimulatedChassis::Record& r;
    void u8(size_t off, uint64_t v) { r.at(off) = static_cast<uint8_t>(v); }
    // The low byte goes first and the cast in u8 drops the higher bits: 0x0200 at offset 18
    // becomes 0x00 at 18 and 0x02 at 19.
    void u16(size_t off, uint64_t v) {
        u8(off, v);
        u8(off + 1, v >> 8);
    }
    // Built from two u16 calls, low half first: 2083333 is 0x001FCA05 and is stored as 05 CA 1F
    // 00.
    void u32(size_t off, uint64_t v) {
        u16(off, v);
        u16(off + 2, v >> 16);
    }
};

// A number field of an object, checked against its range.
bool number(const json& obj, const char* key, uint64_t max, uint64_t def, uint64_t* out) {
    // A missing key takes the default without a range check, so callers must pass a default that
    // fits the field.
    if (!obj.contains(key)) {
        *out = def;
        return true;
    }
    const json& v = obj.at(key);
    // Accepting true and false lets flags such as "valid" or "signal" be written either way. No
    // range check is needed as long as callers pass a max of at least 1.
    if (v.is_boolean()) {
        *out = v.get<bool>() ? 1 : 0;
        return true;
    }
    // The type test has to come first, because get would throw on a text or a list. Negative
    // numbers and fractions are not unsigned and are refused here too.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
        logging::error("chassis.json: field \"{}\" must be a number from 0 to {}", key, max);
        return false;
    }
    *out = v.get<uint64_t>();
    return true;
}

// A section that must be an object when present.
bool isObject(const json& v, const char* what) {
    if (v.is_object()) return true;
    logging::error("chassis.json: \"{}\" must be an object", what);
    return false;
}

bool writeHead(const json& b, RecordWriter& w) {
    uint64_t slot, type, chip, valid, tword, status, vpresent, tpresent, ext, extIdx, fslot, ftype;
    // The order of this chain matters: "slot" and "boardType" are read first because they serve as
    // defaults for "fpgaSlot" and "fpgaBoardType". A board with slot 17 and no "fpgaSlot" gets 17
    // in both places.
    if (!number(b, "slot", 0xFF, 0, &slot) || !number(b, "boardType", 0xFF, 0, &type) ||
        !number(b, "chipIdx", 0xFF, 0, &chip) || !number(b, "valid", 1, 1, &valid) ||
        !number(b, "temperatureWord", 0xFFFF, 0, &tword) || !number(b, "flashStatus", 0xFF, 0, &status) ||
        !number(b, "versionPresent", 1, 1, &vpresent) || !number(b, "temperaturePresent", 1, 1, &tpresent) ||
        !number(b, "extendedFlag", 1, 0, &ext) || !number(b, "extendedIndex", 0xFFFF, 0, &extIdx) ||
        !number(b, "fpgaSlot", 0xFF, slot, &fslot) || !number(b, "fpgaBoardType", 0xFF, type, &ftype)) {
        return false;
    }
    // Stored 16 bits wide although the accepted range ends at 255, so byte 3 is zero.
    w.u16(2, slot);
    w.u8(4, valid);
    w.u8(8, type);
    w.u8(9, chip);
    // Version bytes 10-16 and 20 as the board reports them.
    if (b.contains("version")) {
        const json& v = b.at("version");
        // The exact length is checked before the loop, which indexes eight elements without
        // looking at the size again.
        if (!v.is_array() || v.size() != 8) {
            logging::error("chassis.json: \"version\" must hold 8 bytes (record bytes 10-16 and 20)");
            return false;
        }
        // The eighth value jumps to byte 20 because bytes 17 to 19 hold the flash status and the
        // temperature word. For the default main board, 0x34 lands at byte 12, 0x12 at byte 13 and
        // the final 1 at byte 20.
        static const size_t kPos[8] = {10, 11, 12, 13, 14, 15, 16, 20};
        for (size_t i = 0; i < 8; ++i) {
            if (!v[i].is_number_unsigned() || v[i].get<uint64_t>() > 0xFF) {
                logging::error("chassis.json: \"version\" bytes must be 0 to 255");
                return false;
            }
            w.u8(kPos[i], v[i].get<uint64_t>());
        }
    }
    w.u8(17, status);
    w.u16(18, tword);
    w.u32(3488, ext);
    w.u32(3492, 1);
    w.u32(3496, vpresent);
    w.u32(3500, tpresent);
    w.u16(3504, extIdx);
    w.u16(3506, fslot);
    // Offset 3508 is the last byte of a 3509-byte record; nothing can be added behind it without
    // raising kRecordSize.
    w.u8(3508, ftype);
    return true;
}

bool writeMainBoard(const json& m, RecordWriter& w) {
    if (!isObject(m, "mainBoard")) return false;
    uint64_t inStart, inCount, outStart, outCount, mode, fiber, multiple, period, outPeriod, autoBright;
    if (!number(m, "inputSlotStart", 0xFF, 16, &inStart) || !number(m, "inputSlotCount", 0xFF, 4, &inCount) ||
        !number(m, "autoBright", 0xFFFF, 0, &autoBright) ||
        !number(m, "outputSlotStart", 0xFF, 24, &outStart) || !number(m, "outputSlotCount", 0xFF, 4, &outCount) ||
        !number(m, "mode", 0xFF, 1, &mode) || !number(m, "fiberMode", 1, 0, &fiber) ||
        !number(m, "vsyncMultiple", 0xFF, 1, &multiple) || !number(m, "vsyncPeriod", 0xFFFFFFFF, 2083333, &period) ||
        !number(m, "outputPeriod", 0xFFFFFFFF, 2083333, &outPeriod)) {
        return false;
    }
    // The counts are unsigned and get reduced below; a count of 0 would wrap and be stored as
    // 0xFFFF.
    if (inCount == 0 || outCount == 0) {
        logging::error("chassis.json: the main board needs at least one input and one output slot");
        return false;
    }
    w.u16(32, 6);
    // Holds the input count less one, so the default 4 is stored as 3, while the output count at
    // offset 40 is stored as it is.
    w.u16(34, inCount - 1);
    w.u16(36, inStart);
    // With the defaults, 16 + 4 - 2 gives 18, although the last input slot is 19.
    w.u16(38, inStart + inCount - 2);  // the FPGA reports the end minus 1
    w.u16(40, outCount);
    w.u16(42, outStart);
    // Unlike the input end above, this is the last slot itself: 24 + 4 - 1 = 27.
    w.u16(44, outStart + outCount - 1);
    w.u8(46, mode);
    w.u16(47, autoBright);  // low byte mode, high byte value
    w.u8(49, fiber);
    // The multiple is written twice, once in front of each period: byte 50 before the output
    // period at 51 to 54, byte 55 before the vsync period at 56 to 59. The fields are packed
    // without alignment.
    w.u8(50, multiple);
    w.u32(51, outPeriod);
    w.u8(55, multiple);
    w.u32(56, period);
    std::string workTime = "0d 00:00:00";
    if (m.contains("workTime")) {
        const json& t = m.at("workTime");
        if (!t.is_string()) {
            logging::error("chassis.json: field \"workTime\" must be a text");
            return false;
        }
        workTime = t.get<std::string>();
    }
    // Text beyond 64 characters is cut, which keeps it within bytes 279 to 342. No terminator is
    // written; a shorter text ends at the zeros buildRecord put there.
    for (size_t i = 0; i < workTime.size() && i < 64; ++i) w.u8(279 + i, static_cast<uint8_t>(workTime[i]));
    return true;
}

bool writeInputs(const json& inputs, RecordWriter& w) {
    if (!inputs.is_array() || inputs.size() > kMaxInputs) {
        logging::error("chassis.json: \"inputs\" must be a list of at most {} inputs", kMaxInputs);
        return false;
    }
    w.u8(32, inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const json& in = inputs[i];
        if (!isObject(in, "inputs")) return false;
        uint64_t type, idx, signal, width, height, period, flags2, hdcp;
        // An input that names no "videoIdx" gets its position in the list, so a plain list is
        // numbered 0, 1, 2 and so on.
        if (!number(in, "videoType", 0xFF, 0x11, &type) || !number(in, "videoIdx", 10, i, &idx) ||
            !number(in, "signal", 1, 0, &signal) || !number(in, "width", 0xFFFF, 0, &width) ||
            !number(in, "height", 0xFFFF, 0, &height) || !number(in, "period", 0xFFFFFFFF, 0, &period) ||
            !number(in, "flags2", 0xFF, 0, &flags2) || !number(in, "hdcp", 0xFF, 0, &hdcp)) {
            return false;
        }
        // Entries are 16 bytes apart, with height ahead of width. For the second input e is 56, so
        // its period starts at 59, its height at 67 and its width at 69; bytes e + 7 to e + 10
        // stay zero.
        const size_t e = 40 + 16 * i;
        w.u8(e, type);
        w.u8(e + 1, idx);
        w.u8(e + 2, signal);
        w.u32(e + 3, period);
        w.u16(e + 11, height);
        w.u16(e + 13, width);
        w.u8(e + 15, flags2);
        w.u8(104 + i, hdcp);
    }
    return true;
}

bool writeNetports(const json& n, RecordWriter& w) {
    if (!isObject(n, "netports")) return false;
    uint64_t c1, m1, c2, m2;
    if (!number(n, "group1Count", kMaxNetportsPerGroup, 10, &c1) || !number(n, "group1LinkMask", 0xFFFF, 0, &m1) ||
        !number(n, "group2Count", kMaxNetportsPerGroup, 0, &c2) || !number(n, "group2LinkMask", 0xFFFF, 0, &m2)) {
        return false;
    }
    // The two groups have the same layout 32 bytes apart: count at 32 and 64, mask at 38 and 70.
    w.u8(32, c1);
    w.u16(36, 1);
    w.u16(38, m1);
    w.u8(64, c2);
    w.u16(68, 1);
    w.u16(70, m2);
    return true;
}

bool writeFibers(const json& f, RecordWriter& w) {
    if (!isObject(f, "fibers")) return false;
    uint64_t perFiber;
    if (!number(f, "netportsPerFiber", kMaxNetportsPerGroup, 10, &perFiber)) return false;
    // A missing "ports" becomes an empty list, so the section is still valid and reports zero
    // fibre ports.
    const json ports = f.contains("ports") ? f.at("ports") : json::array();
    if (!ports.is_array() || ports.size() > kMaxFibers) {
        logging::error("chassis.json: \"fibers.ports\" must be a list of at most {} fibre ports", kMaxFibers);
        return false;
    }
    w.u8(32, ports.size());
    w.u8(36, perFiber);
    for (size_t i = 0; i < ports.size(); ++i) {
        uint64_t link, mask;
        if (!isObject(ports[i], "fibers.ports")) return false;
        if (!number(ports[i], "link", 1, 0, &link) || !number(ports[i], "netportLinkMask", 0xFFFF, 0, &mask)) {
            return false;
        }
        // Each port takes three bytes, a link flag and a 16-bit mask. The third port (i = 2) has
        // its flag at 44 and its mask at 45 and 46.
        w.u8(38 + 3 * i, link);
        w.u16(39 + 3 * i, mask);
    }
    return true;
}

bool buildRecord(const json& b, SimulatedChassis::Record& r) {
    if (!b.is_object()) {
        logging::error("chassis.json: every board must be an object");
        return false;
    }
    // The section writers leave gaps and skip absent fields, so they depend on the record being
    // zeroed at full size first.
    r.assign(SimulatedChassis::kRecordSize, 0);
    RecordWriter w{r};
    if (!writeHead(b, w)) return false;
    // The optional sections all start at byte 32 and share the area after it. If a board carries
    // several of them, the later one in this order overwrites what the earlier one put in the same
    // bytes.
    if (b.contains("mainBoard") && !writeMainBoard(b.at("mainBoard"), w)) return false;
    if (b.contains("inputs") && !writeInputs(b.at("inputs"), w)) return false;
    if (b.contains("netports") && !writeNetports(b.at("netports"), w)) return false;
    if (b.contains("fibers") && !writeFibers(b.at("fibers"), w)) return false;
    return true;
}

// Writes a temporary file beside the target and renames it over the path, so a reader finds either
// the earlier state or the full text, not a half-written file.
bool writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool flushed = std::fflush(f) == 0;
    // Closed whatever the write and flush returned, so the handle does not leak. The close result
    // counts as well, since buffered data can still fail at that point.
    const bool closed = std::fclose(f) == 0;
    if (!written || !flushed || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string SimulatedChassis::chassisPath() { return resolvePath("/chassis.json"); }

std::string SimulatedChassis::defaultDescription() {
    json inputs = json::array();
    for (int i = 0; i < 4; ++i) {
        // The first two inputs carry a 1920 x 1080 signal and the other two are dark, which shows
        // both states in a fresh setup.
        const bool live = i < 2;
        inputs.push_back({{"videoType", 0x11}, {"videoIdx", i}, {"signal", live}, {"width", live ? 1920 : 0},
                          {"height", live ? 1080 : 0}, {"period", live ? 2083333 : 0}, {"hdcp", 0}});
    }
    json boards = json::array();
    boards.push_back({{"name", "main board"}, {"slot", 0xF0}, {"boardType", 0xF0}, {"chipIdx", 0},
                      {"temperatureWord", 0x0200}, {"flashStatus", 0x05},
                      {"version", {1, 2, 0x34, 0x12, 3, 0, 0, 1}},
                      {"mainBoard", {{"inputSlotStart", 16}, {"inputSlotCount", 4}, {"outputSlotStart", 24},
                                     {"outputSlotCount", 4}, {"mode", 1}, {"fiberMode", 0}, {"vsyncMultiple", 1},
                                     {"vsyncPeriod", 2083333}, {"outputPeriod", 2083333},
                                     {"workTime", "0d 00:00:00"}}}});
    boards.push_back({{"name", "HDMIx4In"}, {"slot", 17}, {"boardType", 0x11}, {"chipIdx", 0},
                      {"fpgaSlot", 0x11}, {"temperatureWord", 0x01F0}, {"flashStatus", 0x05},
                      {"version", {1, 1, 0x10, 0x00, 2, 0, 0, 1}}, {"inputs", inputs}});
    // The one default board whose two types differ: "boardType" is 0x84 while "fpgaBoardType" is
    // 0x81, so the fallback to the board type would not do here.
    boards.push_back({{"name", "RJ45x10Netport"}, {"slot", 25}, {"boardType", 0x84}, {"chipIdx", 0},
                      {"fpgaSlot", 0x18}, {"fpgaBoardType", 0x81}, {"temperatureWord", 0x01E0},
                      {"flashStatus", 0x05}, {"version", {1, 1, 0x20, 0x00, 2, 0, 0, 1}},
                      {"netports", {{"group1Count", 10}, {"group1LinkMask", 0x0003}, {"group2Count", 0},
                                    {"group2LinkMask", 0}}}});
    boards.push_back({{"name", "preview board"}, {"slot", 0xC0}, {"boardType", 0xC0}, {"chipIdx", 0},
                      {"temperatureWord", 0x01D0}, {"flashStatus", 0x05},
                      {"version", {1, 1, 0x30, 0x00, 2, 0, 0, 1}}});
    return json{{"boards", boards}}.dump(2) + "\n";
}

bool SimulatedChassis::initFromText(const std::string& text) {
    // Cleared before parsing, so a refused text leaves no records from an earlier call.
    m_records.clear();
    // The false argument turns exceptions off; bad syntax comes back as a discarded value, tested
    // next.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("boards") || !doc.at("boards").is_array()) {
        logging::error("chassis.json: not a JSON object with a \"boards\" list");
        return false;
    }
    // Collected locally, so a fault in the third board does not leave the first two in m_records.
    std::vector<Record> records;
    try {
        for (const json& b : doc.at("boards")) {
            Record r;
            if (!buildRecord(b, r)) return false;
            records.push_back(std::move(r));
        }
    } catch (const json::exception& e) {
        // Every field is checked before it is read; should one slip through,
        // the file is refused rather than the service ended.
        logging::error("chassis.json: {}", e.what());
        return false;
    }
    m_records = std::move(records);
    return true;
}

bool SimulatedChassis::readText(std::string& text) {
    const std::string path = chassisPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // The result is not looked at, because a folder that could not be made shows up as a
        // failed write just below.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (!writeFileAtomically(path, defaultDescription())) {
            logging::error("chassis.json: cannot write the default chassis to {}", path);
            return false;
        }
    }
    // A default just written is read back from disk, so both cases go through the same code.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logging::error("chassis.json: cannot read {}", path);
        return false;
    }
    std::ostringstream read;
    // An empty file yields an empty text and still returns true; initFromText then refuses it as
    // invalid JSON.
    read << in.rdbuf();
    text = read.str();
    return true;
}

bool SimulatedChassis::init() {
    std::string text;
    return readText(text) && initFromText(text);
}

}  // namespace platform
