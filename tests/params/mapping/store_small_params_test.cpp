/*
 * Stores the profile, security and preview board parameters to JSON and loads them back, from
 * intact and damaged documents. The last two work on a live model: a test sets values, stores
 * them, overwrites the model and loads, so a restored value must come from the JSON. A load
 * returns false when its top-level object is missing or a value has the wrong type. Absent keys
 * inside that object are treated differently: security keeps the old value, while the preview
 * board resets echo to 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/SecurityInfo.h"
#include "params/ParamsTestSupport.h"
#include "params/mapping/StoreSmallParams.h"

using nlohmann::json;

TEST(ProfileFile, IsExactAndChecksTypeAndKind) {
    json doc;
    CStoreProfile().storeParam(doc);
    // The dump is compact and nlohmann::json sorts object keys by name, so the exact text can be
    // compared.
    EXPECT_EQ(doc.dump(), R"({"profile":{"fileType":"paramFile","processorType":34,"version":"1.0"}})");
    struct Case {
        const char* text;
        bool passes;
    };
    // The version does not decide the result: absent and 2.0 both pass. The file type is compared
    // with case. The processor type matches when cut to eight bits, so 290 = 256 + 34 passes while
    // 35 does not.
    const Case cases[] = {
        {R"({"profile":{"fileType":"paramFile","processorType":34,"version":"1.0"}})", true},
        {R"({"profile":{"fileType":"paramFile","processorType":290}})", true},
        {R"({"profile":{"fileType":"paramFile","processorType":34,"version":"2.0"}})", true},
        {R"({"profile":{"fileType":"ParamFile","processorType":34}})", false},
        {R"({"profile":{"fileType":"paramFile","processorType":35}})", false},
        {R"({"profile":{"fileType":7,"processorType":34}})", false},
        {R"({"other":1})", false},
        {R"(null)", false},
    };
    for (const Case& c : cases) {
        json d = json::parse(c.text);
        EXPECT_EQ(CStoreProfile().loadParam(d), c.passes) << c.text;
    }
}

TEST(SecurityFile, RoundTripsAndKeepsWhatTheFileLacks) {
    testsupport::OwnModel own;
    SSecurityInfo& security = own.state.getSecurityInfo();
    char serial[32] = "SN-0001";
    security.setSerialNumber(serial);
    security.setCustomProductTypeEnable(1);
    SCustomProductType custom;
    std::strcpy(custom.name, "CUSTOM");
    security.setCustomProductTypeName(custom);

    json doc;
    CStoreSecuityParam(security).storeParam(doc);
    // Three characters per byte: the 32-byte array gives 96, so the length follows the array and
    // not the seven characters of SN-0001.
    EXPECT_EQ(doc["securityInfo"]["serial_num"]["serial_num"].get<std::string>().size(), 96u);
    EXPECT_EQ(doc["securityInfo"]["csutomproducttype"]["csutomproducttype_name"].get<std::string>().size(), 51u);

    char other[32] = "OTHER";
    security.setSerialNumber(other);
    // Dumping and parsing again sends the document through text, as a file on disk would.
    json parsed = json::parse(doc.dump());
    ASSERT_TRUE(CStoreSecuityParam(security).loadParam(parsed));
    char read[32];
    security.getSerialNumber(read);
    EXPECT_STREQ(read, "SN-0001");

    // Only the enable changes when the name is absent; a bad type changes nothing.
    json partial = json::parse(R"({"securityInfo":{"csutomproducttype":{"csutomproducttypeo_enable":0},
                                   "serial_num":{}}})");
    ASSERT_TRUE(CStoreSecuityParam(security).loadParam(partial));
    EXPECT_EQ(security.getCustomProductType().enable, 0);
    EXPECT_STREQ(security.getCustomProductType().name, "CUSTOM");
    // The enable value is valid and the serial number is not. Enable staying 0 shows that the good
    // part is not applied when the other is refused.
    json bad = json::parse(R"({"securityInfo":{"csutomproducttype":{"csutomproducttypeo_enable":1},
                               "serial_num":{"serial_num":5}}})");
    EXPECT_FALSE(CStoreSecuityParam(security).loadParam(bad));
    EXPECT_EQ(security.getCustomProductType().enable, 0);
    json none = json::parse(R"({"x":1})");
    EXPECT_FALSE(CStoreSecuityParam(security).loadParam(none));
}

TEST(PreviewBoardFile, RoundTripsByPortIndexAndRefusesBadTypes) {
    testsupport::OwnModel own;
    paramtest::ensurePreviewBoard(own.tree);
    CPreviewBoardSimulator* board = own.tree.getPreviewBoard(true);
    ASSERT_NE(board, nullptr);
    auto ports = board->getOutputPorts();
    ASSERT_FALSE(ports.empty());
    board->setEchoEnable(1);
    board->setWebPlayEnable(1);
    SVideoOutputDisplayInfo display;
    display.displayMode = 2;
    display.displayType = 3;
    display.slot = 17;
    display.boardType = 0x11;
    display.videoType = 1;
    display.videoIdx = 2;
    ports[0]->setDisplayInfo(display);
    SPreviewPresetInfo preset{1, 1, 7};
    ports[0]->setPreviewPresetInfo(preset);

    json doc;
    CStorePreviewBoardParam(own.tree).storeParam(doc);
    ASSERT_EQ(doc["previewBoardInfo"]["portInfo"].size(), ports.size());
    const uint64_t displayBefore = ports[0]->getDisplayInfo();
    const uint32_t presetBefore = ports[0]->getPreviewPresetInfo();

    // Both records are blanked so that a load that does nothing cannot pass.
    ports[0]->setDisplayInfo(SVideoOutputDisplayInfo{});
    ports[0]->setPreviewPresetInfo(SPreviewPresetInfo{});
    json parsed = json::parse(doc.dump());
    // Reversing moves the first port's entry away from the front when there are several ports, so
    // the load has to match by portIdx and not by position.
    std::reverse(parsed["previewBoardInfo"]["portInfo"].begin(), parsed["previewBoardInfo"]["portInfo"].end());
    // An entry with index 200 and no other data must not make the load fail.
    json unknown;
    unknown["portIdx"] = 200;
    parsed["previewBoardInfo"]["portInfo"].push_back(unknown);
    ASSERT_TRUE(CStorePreviewBoardParam(own.tree).loadParam(parsed));
    EXPECT_EQ(ports[0]->getDisplayInfo(), displayBefore);
    EXPECT_EQ(ports[0]->getPreviewPresetInfo(), presetBefore);

    // echoEnable 0 is valid in itself, yet echo must still read 1 afterwards: the bad portIdx has
    // to be found before the board is changed.
    json bad = json::parse(R"({"previewBoardInfo":{"echoEnable":0,"portInfo":[{"portIdx":"x"}]}})");
    EXPECT_FALSE(CStorePreviewBoardParam(own.tree).loadParam(bad));
    EXPECT_EQ(board->getEchoEnable(), 1);  // untouched
    // A missing echoEnable counts as 0 and does not keep the 1 set above; a missing portInfo is no
    // error.
    json noEcho = json::parse(R"({"previewBoardInfo":{}})");
    EXPECT_TRUE(CStorePreviewBoardParam(own.tree).loadParam(noEcho));
    EXPECT_EQ(board->getEchoEnable(), 0);
    json missing = json::parse(R"({"x":{}})");
    EXPECT_FALSE(CStorePreviewBoardParam(own.tree).loadParam(missing));
}
