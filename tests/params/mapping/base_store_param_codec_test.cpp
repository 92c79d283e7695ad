/*
 * Pins the text form of byte fields and the dumping of JSON that holds broken UTF-8. A byte
 * becomes two characters and a space, each character being '0' plus a nibble, so 10 to 15 are
 * written ':' to '?' and 0xA5 gives ":5 ". Decoding takes the low four bits of each character and
 * checks nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "params/mapping/BaseStoreParam.h"

TEST(ByteText, EncodesThreeCharactersPerByte) {
    const uint8_t bytes[] = {0x00, 0x1F, 0xA5, 0xFF};
    std::string text = "old";
    CBaseStoreParam::bytesToText(bytes, 4, text);
    EXPECT_EQ(text, "00 1? :5 ?? ");
    CBaseStoreParam::bytesToText(bytes, 0, text);
    EXPECT_EQ(text, "");
    text = "kept";
    // A null source leaves the text alone, whereas a length of zero clears it.
    CBaseStoreParam::bytesToText(nullptr, 4, text);
    EXPECT_EQ(text, "kept");

    char name[32] = "Ab";
    CBaseStoreParam::bytesToText(name, sizeof(name), text);
    std::string expected = "41 62 ";
    for (int i = 0; i < 30; ++i) expected += "00 ";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(CBaseStoreParam::stringToText(std::string("\x01\xfe", 2)), "01 ?> ");
}

TEST(ByteText, DecodesLowNibblesWithoutValidation) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Only full groups of three count, so "12 34" loses its second byte. 'A' is 0x41 and gives 1,
    // and the third character may be anything.
    const Case cases[] = {
        {"12 34 ", "\x12\x34"}, {"12 34", "\x12"}, {"12", ""},        {"", ""},
        {"AB ", "\x12"},        {"12-34_", "\x12\x34"},
    };
    for (const Case& c : cases) EXPECT_EQ(CBaseStoreParam::textToString(c.text), c.bytes) << c.text;

    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof(buffer));
    std::string longText;
    // 32 groups for 8 bytes: the buffer size must stop the decoding.
    for (int i = 0; i < 32; ++i) longText += "01 ";
    CBaseStoreParam::textToBytes(buffer, sizeof(buffer), longText);
    for (uint8_t b : buffer) EXPECT_EQ(b, 0x01);
    std::memset(buffer, 0xEE, sizeof(buffer));
    CBaseStoreParam::textToBytes(buffer, sizeof(buffer), "12 ");
    EXPECT_EQ(buffer[0], 0x12);
    EXPECT_EQ(buffer[1], 0xEE);  // the rest keeps what the buffer held
    CBaseStoreParam::textToBytes(nullptr, 8, "12 ");
}

TEST(ParamJsonText, InvalidUtf8IsWrittenReplacedNeverThrown) {
    nlohmann::json doc;
    doc["b"] = std::string("ok\xff", 3);
    doc["a"] = 1;
    EXPECT_EQ(dumpParamJson(doc), "{\"a\":1,\"b\":\"ok\xEF\xBF\xBD\"}");
}
