// The input-board file: every field round-trips, the header names the board,
// and a file that does not load leaves the board as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "params/BoardsTestSupport.h"
#include "params/mapping/StoreInputBoardParam.h"
#include "model/state/DeviceSimulatorHelper.h"

using nlohmann::json;
using paramtest::BoardsFixture;
using namespace paramtest;

namespace {

// Finds the input port by slot, board type and index and returns a reference to the video source
// it owns, so assigning to the result replaces the port's source in place. The pointers are not
// checked, so the port must exist in the tree.
CVideoSource& source(CDeviceSimulator& tree, uint16_t slot, uint8_t type, uint8_t idx) {
    return *tree.getInputPortSimulator(slot, type, idx, false)->getVideoSource();
}

// Gives a video source a value in every field the file carries.
void fillSource(CVideoSource& v, const std::string& name, uint16_t seed) {
    // The seed sets two filled sources apart: with seed 5 the EDID width is 1285 and the
    // brightness 9005, with seed 0 they are 1280 and 9000. Entries written to the wrong port would
    // therefore show in a comparison.
    v.setName(name);
    SEdidInfo edid;
    edid.OGEDIDInfo_freq = 5994;
    edid.OGEDIDInfo_width = static_cast<uint16_t>(1280 + seed);
    edid.OGEDIDInfo_height = 720;
    edid.OGEDIDInfo_flag = 0x0201;
    // The cast keeps the low 8 bits, so the pattern wraps after 256 bytes and the seed shifts its
    // start.
    for (size_t i = 0; i < sizeof(edid.OGEDIDInfo_data); ++i) edid.OGEDIDInfo_data[i] = static_cast<uint8_t>(i + seed);
    v.setEdid(edid);
    v.setBright(static_cast<uint16_t>(9000 + seed));
    v.restoreColorTemperature(SVideoColorTemperature{1, 5600, 9000, 9100, 9200});
    // A negative hue checks that the sign survives the file; the reading-rules test loads the same
    // -37 as an unsigned 16-bit value.
    v.setHue(-37);
    v.setSaturation(8000);
    v.setBrightCompensation(-12);
    v.setContrast(12000);
    v.setLowDelay(1);
    v.setGrayExtend(1);
    v.setBalance(7, 2, 1);
    SVideoClipBlock clip;
    clip.x = 10;
    clip.y = 20;
    clip.width = 600;
    clip.height = 400;
    // 0.3127 has no exact float value. Widened to double it prints as 0.3127000033855438, which is
    // the text the round-trip test looks for.
    clip.xFraction = 0.3127f;
    clip.yFraction = 0.25f;
    clip.widthFraction = 0.5f;
    clip.heightFraction = 0.75f;
    v.setVideoClip(clip, true);
    v.setVideoClipEnable(1);
    SVideoNetwork net;
    net.dhcp = 0;
    const uint8_t ip[4] = {10, 1, 2, 3};
    std::memcpy(net.ip, ip, 4);
    net.workMode = 2;
    v.setNetwork(net);
    SVideoMosaicSize size{3840, 2160, 2, 2};
    SVideoMosaicCell a;
    a.slot = 17;
    a.boardType = 0x11;
    a.videoIdx = 1;
    a.x = 1920;
    a.width = 1920;
    a.height = 1080;
    // The second cell differs from the first only in y, so both carry slot 17. The case about an
    // absent cell key relies on that equality.
    SVideoMosaicCell b = a;
    b.y = 1080;
    v.setMosaic(size, {a, b});
}

// The document starts as null and stays null when the slot holds no board, because storeParam then
// writes nothing.
json stored(CDeviceSimulator& tree, uint16_t slot, uint8_t type) {
    json doc;
    CStoreInputBoardParam(tree, slot, type).storeParam(doc);
    return doc;
}

// Slot and type are passed as 0 because the header inside the document picks the board. The
// document is taken by value, so the caller's copy stays as it was whatever the load does with it.
bool load(CDeviceSimulator& tree, json doc) { return CStoreInputBoardParam(tree, 0, 0).loadParam(doc); }

}  // namespace

// Saves two filled ports, wipes them, loads the saved text and saves again. Comparing the two
// documents covers each field the file carries without naming it here.
TEST_F(BoardsFixture, InputBoardFileRoundTripsEveryField) {
    fillSource(source(own.tree, kInSlot, 0x11, 0), "LED wall", 0);
    fillSource(source(own.tree, kInSlot, 0x11, 1), "Camera 2", 5);
    const json before = stored(own.tree, kInSlot, 0x11);
    const std::string text = before.dump();
    EXPECT_NE(text.find("0.3127000033855438"), std::string::npos);
    // A board of type 0x11 has a null IP section; the IP board test below expects an object in the
    // same place.
    EXPECT_TRUE(before["videoInputBoardInfo"]["vibIpBoardInfo"].is_null());
    ASSERT_EQ(before["videoInputBoardInfo"]["videoInfo"].size(), 2u);

    // Both ports get a fresh source, so the values found after the load can only come from the
    // file. The inequality check that follows proves the wipe did change what is saved.
    source(own.tree, kInSlot, 0x11, 0) = CVideoSource(0x11);
    source(own.tree, kInSlot, 0x11, 1) = CVideoSource(0x11);
    ASSERT_NE(stored(own.tree, kInSlot, 0x11), before);
    // The load reads the dumped text, not the json object in memory, so number formatting and
    // parsing are part of the round trip.
    ASSERT_TRUE(load(own.tree, json::parse(text)));
    EXPECT_EQ(stored(own.tree, kInSlot, 0x11), before);
    EXPECT_EQ(source(own.tree, kInSlot, 0x11, 1).getName(), "Camera 2");
    EXPECT_EQ(val(source(own.tree, kInSlot, 0x11, 0).getPictureAdjust().hue), -37);
}

// Runs a table of edits against one saved document. Each case starts from the same port state,
// edits a copy of the document, loads it and looks at port 0 of the board.
TEST_F(BoardsFixture, InputBoardFileReadingRules) {
    fillSource(source(own.tree, kInSlot, 0x11, 0), "Before", 1);
    const json base = stored(own.tree, kInSlot, 0x11);
    // The non-const operator[] returns references into the document, so an edit made through this
    // helper changes the document itself.
    auto element0 = [](json& d) -> json& { return d["videoInputBoardInfo"]["videoInfo"][0]; };
    // The result is the expected return value of the load. The check receives the source of port 0
    // after the load, whether the load was accepted or refused.
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        bool result;
        std::function<void(const CVideoSource&)> check;
    };
    // Three cases depend on exact values. Hue: -37 + 65536 is 65499, or 0xFFDB, which is -37 as a
    // signed 16-bit number. Brightness: a missing key inside videoBrightColor reads as 0, while an
    // element holding only its type gives 10000. Boolean type: nlohmann's get<uint8_t> would turn
    // true into 1, so refusing it takes a stricter type test than that conversion.
    const Case cases[] = {
        {"an element with only its video type gives every default",
         [&](json& d) { element0(d) = json{{"videoType", 0x11}}; }, true,
         [](const CVideoSource& v) {
             // The port was named "Before" ahead of the load, so an empty name shows that absent
             // fields are reset to defaults, not left at their previous values.
             EXPECT_EQ(v.getName(), "");
             EXPECT_EQ(v.getBright(), 10000);
             EXPECT_EQ(val(v.getEdid().OGEDIDInfo_width), 1920);
         }},
        {"seven of eight clip keys change only the enable",
         [&](json& d) {
             element0(d)["videoSingleClip"].erase("videoMCHeightPrecent");
             // The saved switch is 1, so reading 0 afterwards shows that the enable is applied
             // even though the clip rectangle is incomplete.
             element0(d)["videoSingleClip"]["videoSingleSwitch"] = 0;
         },
         true,
         [](const CVideoSource& v) {
             EXPECT_EQ(val(v.getVideoClip().enable), 0);
             // Both the file and the port held a width of 600. The expected width is that of a
             // fresh source, so an incomplete rectangle is neither read from the file nor kept
             // from the port.
             EXPECT_EQ(val(v.getVideoClip().width), val(CVideoSource(0x11).getVideoClip().width));
         }},
        {"a mosaic cell key that is absent takes the previous cell's value",
         [&](json& d) {
             json& cells = element0(d)["videoMosaic"]["videoMosaicVideoArr"];
             cells[0]["videoMosaicVideoSlot"] = 17;
             cells[1].erase("videoMosaicVideoSlot");
             // The assignment puts the key back with a null value, so the loader meets a null slot
             // here. It takes the 17 of the cell before it.
             cells[1]["videoMosaicVideoSlot"] = nullptr;
         },
         true,
         [](const CVideoSource& v) {
             std::vector<SVideoMosaicCell> cells;
             v.getMosaic(&cells);
             // Stops this check before cells[1] is read from a shorter list. It returns only from
             // the lambda, so the cases after it still run.
             ASSERT_EQ(cells.size(), 2u);
             EXPECT_EQ(val(cells[1].slot), 17);
         }},
        {"a hue beyond 16 bits reads back as its low 16 bits, signed",
         [&](json& d) { element0(d)["videoBrightColor"]["videoBC_hue"] = -37 + 65536; }, true,
         [](const CVideoSource& v) { EXPECT_EQ(val(v.getPictureAdjust().hue), -37); }},
        {"brightness absent reads as 0", [&](json& d) { element0(d)["videoBrightColor"].erase("videoBC_bright"); },
         true, [](const CVideoSource& v) { EXPECT_EQ(v.getBright(), 0); }},
        {"more elements than ports: the extra ones are skipped",
         [&](json& d) {
             // The board has two ports and the document two elements, so two more make four. The
             // load still succeeds, and elements three and four have no port to go to.
             json& list = d["videoInputBoardInfo"]["videoInfo"];
             list.push_back(list[0]);
             list.push_back(list[0]);
         },
         true, [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"a wrong type anywhere changes nothing",
         [&](json& d) {
             // This edit of element 0 is valid and the bad value sits in element 1. The name
             // staying "Before" shows that nothing is written until the whole document has passed
             // its type checks.
             element0(d)["videoname"]["videoName_name"] = CBaseStoreParam::stringToText("Changed");
             d["videoInputBoardInfo"]["videoInfo"][1]["videoNetPort"]["videoNPDHCP"] = "yes";
         },
         false, [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"a boolean video type is refused", [&](json& d) { element0(d)["videoType"] = true; }, false,
         [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"an empty port list is refused", [&](json& d) { d["videoInputBoardInfo"]["videoInfo"] = json::array(); },
         false, [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"no header is refused", [&](json& d) { d["videoInputBoardInfo"].erase("boardHeader"); }, false,
         [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"a header naming no board is refused",
         [&](json& d) { d["videoInputBoardInfo"]["boardHeader"]["boardSlot"] = 99; }, false,
         [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"a document without the board object is refused", [&](json& d) { d = json{{"other", 1}}; }, false,
         [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
        {"the element list given as an object is refused",
         [&](json& d) { d["videoInputBoardInfo"]["videoInfo"] = json{{"a", 1}}; }, false,
         [](const CVideoSource& v) { EXPECT_EQ(v.getName(), "Before"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case may have changed the port, so it is reset and filled with the seed used for the
        // saved document. Without this a case would depend on the ones before it.
        source(own.tree, kInSlot, 0x11, 0) = CVideoSource(0x11);
        fillSource(source(own.tree, kInSlot, 0x11, 0), "Before", 1);
        // Editing a copy keeps the base document whole for the next case.
        json doc = base;
        c.edit(doc);
        EXPECT_EQ(load(own.tree, doc), c.result);
        c.check(source(own.tree, kInSlot, 0x11, 0));
    }
}

TEST_F(BoardsFixture, InputBoardHeaderDecidesAndTypeWildcardMatches) {
    json doc = stored(own.tree, kInSlot, 0x11);
    doc["videoInputBoardInfo"]["videoInfo"][0]["videoname"]["videoName_name"] =
        CBaseStoreParam::stringToText("By header");
    // Type 255 in the header matches a board of any type, so the slot alone finds the 0x11 board.
    doc["videoInputBoardInfo"]["boardHeader"]["boardType"] = 255;
    // The constructor names slot 3 and type 0x24, yet the name arrives at the board in the header:
    // the constructor's values do not steer a load.
    EXPECT_TRUE(CStoreInputBoardParam(own.tree, 3, 0x24).loadParam(doc));
    EXPECT_EQ(source(own.tree, kInSlot, 0x11, 0).getName(), "By header");
}

TEST_F(BoardsFixture, InputBoardLoadKeepsTheSignalOnlyForTypes40And41) {
    struct Case {
        uint8_t videoType;
        bool keeps;
    };
    for (const Case c : {Case{0x41, true}, Case{0x40, true}, Case{0x11, false}}) {
        // The signal is set again on each pass, since every load may change it. Only the video
        // type in the document differs between passes.
        SVideoSignalInfo live;
        live.flags = 1;
        live.width = 1920;
        live.height = 1080;
        source(own.tree, kInSlot, 0x11, 0).signalInfo(live);
        json doc = stored(own.tree, kInSlot, 0x11);
        doc["videoInputBoardInfo"]["videoInfo"][0]["videoType"] = c.videoType;
        ASSERT_TRUE(load(own.tree, doc));
        // After the load the width is still 1920 for types 0x41 and 0x40, and 0 for 0x11. The int
        // conversion makes a failure print the type as a number instead of a character.
        EXPECT_EQ(val(source(own.tree, kInSlot, 0x11, 0).getSignalInfo().width), c.keeps ? 1920 : 0) << int{c.videoType};
    }
}

// Covers the section that only the IP board fills: its decode method and its list of joint
// configurations with the last and current ids.
TEST_F(BoardsFixture, IpInputBoardKeepsItsDecodeMethodAndJointConfigs) {
    CInputBoardSimulator* board = own.tree.getInputBoardSimulator(kIpSlot, 0x24, true);
    ASSERT_NE(board, nullptr);
    board->setNetPortDecodeMethod(2);
    CIpcJointListData& list = board->getIpcJointList();
    list.clear();
    for (uint16_t id : {4, 9}) {
        SIpcJointConfig c;
        c.vibIJCLICA_configId = id;
        std::strcpy(c.vibIJCLICA_configName, id == 4 ? "Lobby" : "Hall");
        // The count must agree with the two entries made by the resize below. Only the second
        // entry gets values; the first keeps its defaults, so both kinds go through the file.
        c.vibIJCLICA_ipcCnt = 2;
        c.vibIJCLICA_row = 1;
        c.vibIJCLICA_column = 2;
        c.vibIJCLICA_totalWidth = 3840;
        c.vibIJCLICA_totalHeight = 1080;
        c.vibIJCLICA_ipcArr.resize(2);
        c.vibIJCLICA_ipcArr[1].vibIJCLICAIA_ipcId = 33;
        c.vibIJCLICA_ipcArr[1].vibIJCLICAIA_x = 1920;
        list.addJointConfig(c);
        list.updateJointConfig(id, c);
    }
    // 10 is not the id of a configuration while 9 is, so the last and current ids cannot be
    // mistaken for each other in the expected results.
    list.setLastId(10);
    list.setCurrentUseId(9);
    const json before = stored(own.tree, kIpSlot, 0x24);
    ASSERT_TRUE(before["videoInputBoardInfo"]["vibIpBoardInfo"].is_object());

    // Gathers decode method, last id, current id and configuration count, in the order the
    // expected tuples use. The board is captured by pointer, so each call reads its present state.
    auto state = [board] {
        uint16_t last = 0, current = 0;
        board->getIpcJointList().getLastId(last);
        board->getIpcJointList().getCurrentUseId(current);
        return std::make_tuple(board->getNetPortDecodeMethod(), last, current,
                               board->getIpcJointList().getJointConfigCount());
    };
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        std::tuple<uint8_t, uint16_t, uint16_t, size_t> expected;
    };
    // Ids 4 and 9 exist, so a current id of 7 matches nothing and reads 0. With a list that is not
    // an array no configuration is loaded, so 9 matches nothing either, while the last id 10 is
    // kept. Without the list object the last id is 1.
    const Case cases[] = {
        {"the whole list round-trips", [](json&) {}, {2, 10, 9, 2}},
        {"a current id naming no configuration stays 0",
         [](json& ip) { ip["vibIpcJointConfigListInfo"]["vibIJCLI_currentUseId"] = 7; }, {2, 10, 0, 2}},
        {"a configuration list that is not an array keeps only the last id",
         [](json& ip) { ip["vibIpcJointConfigListInfo"]["vibIJCLI_configArr"] = json::object(); }, {2, 10, 0, 0}},
        {"no list gives an empty one", [](json& ip) { ip.erase("vibIpcJointConfigListInfo"); }, {2, 1, 0, 0}},
        {"a configuration id listed twice is kept once",
         [](json& ip) {
             json& arr = ip["vibIpcJointConfigListInfo"]["vibIJCLI_configArr"];
             // The array now holds ids 4, 9 and 4, and the expected count is still 2.
             arr.push_back(arr[0]);
         },
         {2, 10, 9, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json doc = before;
        c.edit(doc["videoInputBoardInfo"]["vibIpBoardInfo"]);
        // The decode method and the list are cleared before each load, so the 2 and the ids in the
        // expected tuple must come from the document.
        board->setNetPortDecodeMethod(0);
        board->getIpcJointList() = CIpcJointListData();
        ASSERT_TRUE(load(own.tree, doc));
        EXPECT_EQ(state(), c.expected);
    }
    // Loaded back whole, the file is what was saved.
    json doc = before;
    ASSERT_TRUE(load(own.tree, doc));
    // The full comparison also covers names, sizes and the entries of each configuration, which
    // the state tuple above leaves out.
    EXPECT_EQ(stored(own.tree, kIpSlot, 0x24), before);
}

TEST_F(BoardsFixture, InputBoardWithoutPortsIsWrittenWithoutTheListAndRefused) {
    CInputBoardSimulator* board = own.tree.getInputBoardSimulator(kIpSlot, 0x24, true);
    ASSERT_NE(board, nullptr);
    json doc;
    CStoreInputBoardParam(own.tree, kNoBoardSlot, 0x11).storeParam(doc);
    EXPECT_TRUE(doc.is_null()) << "no board: nothing written";
    const json empty = stored(own.tree, kEmptySlot, 0x11);
    // A board with no ports is still written, but its list key is left out, not written as an
    // empty array.
    EXPECT_FALSE(empty["videoInputBoardInfo"].contains("videoInfo"));
    // Such a file does not load back, even onto the board it came from: the loader needs a port
    // list with at least one element.
    EXPECT_FALSE(load(own.tree, empty));
}

// The entries name no port: the n-th goes to the n-th port in the board's
// own order, the order they were written in. A board whose inputs are
// videos 4 and 5 (the main board's own) gets both back, not videos 0 and 1.
TEST_F(BoardsFixture, InputBoardEntriesGoToThePortsInTheBoardsOwnOrder) {
    CInputBoardSimulator* board = tree()->getInputBoardSimulator(kEmptySlot, 0x11, true);
    ASSERT_NE(board, nullptr);
    // The ports are looked up below by video index 4 and 5, while their entries in the file stand
    // at positions 0 and 1.
    board->addInputPort(0x40, 4, 5);
    board->addInputPort(0x41, 5, 6);
    source(own.tree, kEmptySlot, 0x11, 4).setName("MainIn4");
    source(own.tree, kEmptySlot, 0x11, 5).setName("MainIn5");
    json doc;
    CStoreInputBoardParam(own.tree, kEmptySlot, 0x11).storeParam(doc);
    ASSERT_EQ(doc["videoInputBoardInfo"]["videoInfo"].size(), 2u);
    // Clearing both names makes sure that the names checked below were put there by the load.
    source(own.tree, kEmptySlot, 0x11, 4).setName("");
    source(own.tree, kEmptySlot, 0x11, 5).setName("");
    EXPECT_TRUE(CStoreInputBoardParam(own.tree, 0, 0).loadParam(doc));
    EXPECT_EQ(source(own.tree, kEmptySlot, 0x11, 4).getName(), "MainIn4");
    EXPECT_EQ(source(own.tree, kEmptySlot, 0x11, 5).getName(), "MainIn5");
}
