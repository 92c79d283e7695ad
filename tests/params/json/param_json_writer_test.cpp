// The direct JSON writer against the library's dump: every value kind, key
// order, and the large files written from a full model, which must be
// byte for byte what dumping their documents would make.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/json/ParamJsonWriter.h"
#include "params/mapping/StoreBasicParam.h"
#include "params/mapping/StorePresetSceneParam.h"

using nlohmann::json;

namespace {

// Gives the callback a fresh writer over an empty string and returns what was written. The
// callback has to close what it opens, since nothing is added for it afterwards.
std::string written(const std::function<void(CParamJsonWriter&)>& write) {
    std::string text;
    CParamJsonWriter w(text);
    write(w);
    return text;
}

// Dumping the parsed text again changes nothing: keys in order, numbers and
// strings formatted and escaped as the library does.
void expectCanonical(const std::string& text) {
    const json doc = json::parse(text);
    const std::string again = dumpParamJson(doc);
    // Sizes are compared first and the texts through EXPECT_TRUE, so a mismatch in a large file
    // reports two numbers instead of printing both files.
    ASSERT_EQ(again.size(), text.size());
    EXPECT_TRUE(again == text);
}

}  // namespace

TEST(ParamJsonWriter, ValuesAreWrittenAsTheLibraryDumpsThem) {
    // Each case pairs a library value with the writer call that should produce the same text; what
    // only labels a failure.
    struct SCase {
        const char* what;
        json expected;
        std::function<void(CParamJsonWriter&)> write;
    };
    // The string is captured by value because the case runs later, after the helper's parameter is
    // gone.
    const auto text = [](std::string s) {
        return SCase{"text", json(s), [s](CParamJsonWriter& w) { w.string(s); }};
    };
    const auto real = [](double d) { return SCase{"real", json(d), [d](CParamJsonWriter& w) { w.real(d); }}; };
    // Small integer types must come out as numbers rather than characters, and uint32_t of -1 as
    // 4294967295. NaN and infinity have no JSON form and the library dumps them as null. The float
    // 59.94f is widened to double first, so its text carries the digits of the widened value, not
    // "59.94". The string with a NUL needs its length of 12 to keep what follows the NUL.
    const std::vector<SCase> cases = {
        {"null", json(nullptr), [](CParamJsonWriter& w) { w.null(); }},
        {"true", json(true), [](CParamJsonWriter& w) { w.boolean(true); }},
        {"false", json(false), [](CParamJsonWriter& w) { w.boolean(false); }},
        {"zero", json(0), [](CParamJsonWriter& w) { w.number(0); }},
        {"negative", json(-17), [](CParamJsonWriter& w) { w.number(-17); }},
        {"int8 min", json(int8_t(-128)), [](CParamJsonWriter& w) { w.number(int8_t(-128)); }},
        {"uint8 max", json(uint8_t(255)), [](CParamJsonWriter& w) { w.number(uint8_t(255)); }},
        {"int64 min", json(std::numeric_limits<int64_t>::min()),
         [](CParamJsonWriter& w) { w.number(std::numeric_limits<int64_t>::min()); }},
        {"uint64 max", json(std::numeric_limits<uint64_t>::max()),
         [](CParamJsonWriter& w) { w.number(std::numeric_limits<uint64_t>::max()); }},
        {"uint32 of -1", json(static_cast<uint32_t>(-1)),
         [](CParamJsonWriter& w) { w.number(static_cast<uint32_t>(-1)); }},
        real(0.0),
        real(-0.0),
        real(1.0),
        real(double(59.94f)),
        real(0.3127),
        real(1e300),
        real(-2.5e-8),
        real(std::nan("")),
        real(std::numeric_limits<double>::infinity()),
        text(""),
        text("plain text 0123 ~"),
        text("quote \" backslash \\ slash /"),
        text(std::string("nul \0 inside", 12)),
        text("\x01\x08\t\n\x0b\x0c\r\x1f\x7f"),
        text("UTF-8: \xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"),
        text("invalid \xff byte"),
        text("cut \xc3"),
        text("\xe6\x97 cut in the middle"),
        text("overlong \xc0\xaf and surrogate \xed\xa0\x80"),
    };
    for (const SCase& c : cases) {
        // The message dump escapes non-ASCII and replaces bad bytes; the strict default would
        // throw on the cases with invalid UTF-8.
        EXPECT_EQ(written(c.write), dumpParamJson(c.expected)) << c.what << ": " << c.expected.dump(-1, ' ', true,
                                                                                  json::error_handler_t::replace);
    }
}

TEST(ParamJsonWriter, MembersComeOutInKeyOrderAtEveryLevel) {
    // The library sorts keys by their bytes, so the top level dumps as "B", "_", "a", "ab", "b",
    // "empty", and the inner keys as "k1", "k10", "k2". The callback below adds them in another
    // order, which leaves the sorting to the writer.
    json expected;
    expected["b"] = 1;
    expected["B"] = "upper";
    expected["a"]["z"] = json::array({json::object(), json::array(), nullptr});
    expected["a"]["y"] = json::object({{"k2", 2}, {"k10", 10}, {"k1", 1}});
    expected["ab"] = json::array({json::object({{"x", 1}, {"w", 0}}), 3});
    expected["_"] = false;
    expected["empty"] = json::object();
    const std::string text = written([](CParamJsonWriter& w) {
        w.beginObject();
        w.field("b", 1);
        w.field("B", std::string_view("upper"));
        // key() is followed by one value, which may be a whole object or array; field() does both
        // steps for a simple value.
        w.key("a");
        w.beginObject();
        w.key("z");
        w.beginArray();
        w.beginObject();
        w.endObject();
        w.beginArray();
        w.endArray();
        w.null();
        w.endArray();
        w.key("y");
        // A ready library value can be placed in the middle of the stream, and its members have to
        // come out sorted like the rest.
        w.value(json::object({{"k10", 10}, {"k2", 2}, {"k1", 1}}));
        w.endObject();
        w.key("ab");
        w.beginArray();
        // Sorting applies to the members inside this object, "w" before "x", while the array keeps
        // the order in which its elements were written.
        w.beginObject();
        w.field("x", 1);
        w.field("w", 0);
        w.endObject();
        w.number(3);
        w.endArray();
        w.field("_", false);
        w.key("empty");
        w.beginObject();
        w.endObject();
        w.endObject();
    });
    EXPECT_EQ(text, dumpParamJson(expected));
}

TEST(ParamJsonWriter, TheDeviceRecordFileIsWhatItsDocumentDumpsTo) {
    CBasicData d;
    std::vector<SInputBindInfo> binds(40);
    for (size_t i = 0; i < binds.size(); ++i) {
        binds[i].bind_id = static_cast<uint8_t>(i + 1);
        // The name mixes a quote, a valid two-byte character and a stray \xff, so escaping and the
        // handling of bad UTF-8 are both exercised. snprintf cuts at the size of the field and
        // keeps the terminator.
        std::snprintf(binds[i].bind_name, sizeof(binds[i].bind_name), "bind \"%zu\" \xc3\xa9\xff", i);
        // Values just below 4294967295 would turn negative if they were written through a signed
        // 32-bit type.
        binds[i].bind_w = static_cast<uint32_t>(-1) - static_cast<uint32_t>(i);
        binds[i].bind_row = static_cast<uint16_t>(i * 3);
        SInputBindPort p;
        p.bind_input_slot = static_cast<uint16_t>(i);
        p.bind_input_board_type = 0xFF;
        p.bind_pos_width = 3840;
        p.bind_signal_height = static_cast<uint32_t>(i * 1000);
        // Gives 0 to 4 ports in turn, so binds with an empty port list are included.
        binds[i].port_info_vector.assign(i % 5, p);
    }
    d.setInputBinds(binds);
    std::vector<SInputGroupInfo> groups(30);
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].group_id = static_cast<uint8_t>(200 + i % 50);
        std::snprintf(groups[i].group_name, sizeof(groups[i].group_name), "group\t%zu", i);
        SInputGroupPort p;
        p.group_input_slot = static_cast<uint16_t>(65535 - i);
        p.group_input_number = static_cast<uint8_t>(i);
        groups[i].port_info_vector.assign(i % 3, p);
    }
    d.setInputGroups(groups);
    for (uint16_t i = 1; i <= 50; ++i) {
        SIpcInfo info;
        // The largest id is 50 * 1000 = 50000, which still fits uint16_t, so the fifty ids are
        // distinct.
        info.IpcInfoID = static_cast<uint16_t>(i * 1000);
        info.IpcInfoType = static_cast<uint8_t>(i);
        std::snprintf(info.IpcInfoName, sizeof(info.IpcInfoName), "camera \\%u", i);
        std::snprintf(info.IpcInfoUrl, sizeof(info.IpcInfoUrl), "rtsp://10.0.%u.%u/stream", i / 256, i % 256);
        d.getIpcList().addIpcInfo(info);
    }
    // Both modes are written because the set of members differs: "network" appears only when
    // isImport is false.
    for (const bool isImport : {false, true}) {
        std::string text;
        CStoreBasicParam(isImport).storeText(d, text);
        expectCanonical(text);
        json doc;
        CStoreBasicParam(isImport).storeFrom(d, doc);
        EXPECT_EQ(doc["input_bind"].size(), binds.size());
        EXPECT_EQ(doc["IpcListInfo"]["IpcInfoVector"].size(), 50u);
        EXPECT_EQ(doc.contains("network"), !isImport);
    }
    // Empty lists are null, as an untouched member of a document.
    CBasicData empty;
    std::string text;
    CStoreBasicParam(false).storeText(empty, text);
    expectCanonical(text);
    const json doc = json::parse(text);
    // The document is const, so looking up a key requires it to exist; these checks count on empty
    // lists being written as null members rather than left out.
    EXPECT_TRUE(doc["input_bind"].is_null());
    EXPECT_TRUE(doc["intput_group"].is_null());
    EXPECT_TRUE(doc["IpcListInfo"].is_null());
}

TEST(ParamJsonWriter, ThePresetSceneFileIsWhatItsDocumentDumpsTo) {
    testsupport::OwnModel own;
    // The group is given a pointer to the state in own, which is declared first and therefore
    // destroyed after it.
    COutputGroup g(0, 1, 0, &own.state);
    std::vector<SPresetSceneInfo> scenes(COutputGroupPresets::kPresetSceneCount);
    for (size_t i = 0; i < scenes.size(); ++i) {
        SPresetSceneInfo& scene = scenes[i];
        scene.setId(static_cast<uint16_t>(i));
        scene.setResourceNull(i % 2 == 0);
        scene.setAttributeColor(-static_cast<int32_t>(i));
        scene.setName("scene \"" + std::to_string(i) + "\" \xe6\x97\xa5");
        SPresetSceneOGInfo og;
        // Scene i gets i % 4 layers: none for scene 0 and three for scene 3, the two cases checked
        // at the end.
        for (size_t k = 0; k < i % 4; ++k) {
            SOGLayerInfo layer;
            layer.layerId = static_cast<int32_t>(4096 + k);
            layer.resoureID = kLayerNoResource;
            layer.x = -static_cast<int32_t>(k * 100);
            layer.aspectRatioWidth = -1;
            layer.transparency[0] = 0xFF;
            og.layers.push_back(layer);
        }
        og.pictureAdjust.hue = static_cast<int16_t>(-static_cast<int>(i));
        og.preciseColor.customOutput.wx = 0.3127f + float(i) / 1000.0f;
        // Infinity has to end up as null, as in the library's dump, or the text could not be
        // parsed again.
        og.preciseColor.beforeCaliCustom.values[0] = std::numeric_limits<float>::infinity();
        og.vsync.customFreq = 59.94f;
        og.vsync.phase = -5;
        og.backgroundImage.name = "image\n" + std::to_string(i);
        og.backgroundImage.thumbnailPath = "/data/\xff\xfe";
        og.logo.name = "logo \\ \x01";
        og.logo.importPath = "/import/\xc3\xa9";
        scene.setPresetSceneOGInfo(og);
    }
    g.presets().setPresetScenes(scenes);
    std::string text;
    CStorePresetSceneParam::storeText(g.presets(), text);
    expectCanonical(text);
    json doc;
    CStorePresetSceneParam::storeFrom(g.presets(), doc);
    EXPECT_EQ(doc["presetSceneInfo"].size(), scenes.size());
    // A scene without layers has null here, not an empty array.
    EXPECT_TRUE(doc["presetSceneInfo"][0]["outputGroupInfo"]["OGLayerInfo"].is_null());
    EXPECT_EQ(doc["presetSceneInfo"][3]["outputGroupInfo"]["OGLayerInfo"].size(), 3u);

    // The string still holds the previous file, so the exact match with "null" also shows that
    // storeText replaces its contents instead of appending. With no scenes the whole document is
    // null.
    g.presets().setPresetScenes({});
    CStorePresetSceneParam::storeText(g.presets(), text);
    EXPECT_EQ(text, "null");
}
