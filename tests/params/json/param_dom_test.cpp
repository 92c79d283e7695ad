/*
 * Feeds the same JSON text to CParamDoc and to nlohmann::json and compares what comes back, so the
 * library serves as the reference for acceptance, values, number types, member order and error
 * messages. A test parses into a CParamDoc, takes a CParamValue from root() and walks it by index,
 * key or iterator; toJson() turns a value back into a library value for comparison. Values read
 * through their document, so a document, or the one it was moved into, has to outlive them. A few
 * literal expectations stand beside the comparisons for results that must not change even if both
 * sides do.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/json/ParamDom.h"

namespace {

using json = nlohmann::json;

// Turns the outcome of f into text, so one string comparison covers both whether it threw and what
// the message was. A call that succeeds gives "no error", so a success on one side never equals a
// throw on the other. Exceptions outside the json::exception family pass through and fail the
// test.
std::string domErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const json::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

// Every text is taken or refused as the JSON library does, and a taken one
// reads back as the library's value.
TEST(ParamDom, AcceptsExactlyWhatTheLibraryAccepts) {
    // Texts holding a NUL are built with an explicit length, since the plain const char*
    // constructor would stop at the NUL and test a shorter text. The literal before "2" is split
    // because a hex escape takes as many hex digits as follow: "\xBF2" would be read as one
    // escape.
    const std::vector<std::string> texts = {
        // whitespace, byte order mark, end of text
        "", " \t\r\n", " 1 ", "\t[\n1\r]\n", "\f1", "\v1", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "\xEF\xBB{}",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "2", "\xEF\xBB\xBF\xEF\xBB\xBF{}",
        " \xEF\xBB\xBF{}", "[\xEF\xBB\xBF]", "1 2", "{} x", std::string("1\0 junk", 7), std::string("[1,\0]", 5),
        std::string("\0", 1), std::string(" \0 1", 4), std::string("\"a\0\"", 4),
        // literals
        "true", "false", "null", "True", "nul", "truee", "NaN", "Infinity", "-Infinity", "[true,false,null]",
        // structure
        "[]", "{}", "[1,]", "[,1]", "{\"a\":1,}", "{,}", "{\"a\"}", "{\"a\":}", "{1:1}", "[1 2]", "[1", "{\"a\":1",
        "]", "}", "[}", "{]", "/* c */ 1", "1 // c", "'a'", "{\"a\" : [ { } , [ ] ] }",
        // numbers
        "0", "-0", "01", "-01", "00", "1.", ".5", "-.5", "+1", "-", "1e", "1e+", "1E-2", "1e+2", "1.5e3", "0e0",
        "-0.0", "1.0e", "0x10", "1_000", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "9223372036854775807", "9223372036854775808", "123456789012345678901234567890",
        "1e308", "1.7976931348623157e308", "1.7976931348623159e308", "1e309", "-1e309", "1e-400", "4.9e-324",
        "2.4703282292062328e-324", "0.1", "0.30000000000000004", std::string(400, '9'), "-" + std::string(400, '9'),
        "1" + std::string(300, '0') + ".5",
        // strings and escapes
        "\"\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u20AC\"", "\"\\u0000\"", "\"\\ud83d\\ude00\"",
        "\"\\uD83D\\uDE00\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\"", "\"\\ude00\"",
        "\"\\u12\"", "\"\\u12G4\"", "\"\\x41\"", "\"\\a\"", "\"\\\"", "\"abc", "\"\t\"", "\"\x1f\"", "\"\x7f\"",
        "\"\\U0041\"",
        // raw UTF-8: well formed, overlong, surrogates, beyond U+10FFFF, cut short
        "\"\xC3\xA9\"", "\"\xE2\x82\xAC\"", "\"\xF0\x9F\x98\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xED\x9F\xBF\"",
        "\"\xEE\x80\x80\"", "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xE0\x80\xAF\"", "\"\xE0\x9F\xBF\"", "\"\xF0\x8F\xBF\xBF\"",
        "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"",
        "\"\xBF\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xF0\x9F\x98\"", "\"\xC3\x41\"", "\"\xE2\x28\xA1\"",
        // long strings cross the scanner's 16-byte blocks
        "\"" + std::string(40, 'a') + "\\n" + std::string(20, 'b') + "\xC3\xA9" + std::string(17, 'c') + "\"",
        "\"" + std::string(31, 'a') + "\x01" + std::string(10, 'a') + "\"",
        "\"" + std::string(33, 'a') + "\xFF" + std::string(10, 'a') + "\"",
        // objects: duplicates, order, nesting
        "{\"b\":1,\"a\":2}", "{\"a\":1,\"a\":2}", "{\"a\":{\"x\":1},\"a\":[2]}", "{\"\":0,\"\\u0000\":1,\"\\u0000a\":2}",
        "{\"\xC3\xA9\":1,\"z\":2,\"Z\":3}", "[{\"k\":[{},[],\"s\",{\"k\":null}]},[[1],[2,[3]]]]",
    };
    for (const std::string& text : texts) {
        // The text is wrapped as a JSON string so control characters show up escaped in the trace.
        // The replace handler is needed because several texts are not valid UTF-8, and the default
        // strict handler would throw here before anything is tested.
        SCOPED_TRACE(json(text).dump(-1, ' ', false, json::error_handler_t::replace));
        // With exceptions turned off, a refused text gives a discarded value instead of a throw.
        // That covers numbers out of range such as 1e309 as well as syntax errors.
        const json expected = json::parse(text, nullptr, false);
        CParamDoc doc;
        const bool ok = doc.parse(text);
        ASSERT_EQ(ok, !expected.is_discarded());
        EXPECT_EQ(doc.valid(), ok);
        if (!ok) {
            // A refused document reads as null, just like the accepted text "null", so valid() or
            // the result of parse() is what tells the two apart.
            EXPECT_TRUE(doc.root().is_null());
            continue;
        }
        const json rebuilt = doc.root().toJson();
        EXPECT_EQ(rebuilt, expected);
        // The dumps are compared too because the library's == treats numbers of different types as
        // equal when their values match: 1 equals 1.0, and 0.0 equals -0.0. The dumped text keeps
        // those apart.
        EXPECT_EQ(rebuilt.dump(), expected.dump());
    }
}

TEST(ParamDom, NumbersKeepTheLibrarysTypes) {
    struct Case {
        const char* text;
        const char* kind;  // u: unsigned, i: signed, f: float
    };
    // The pairs sit on both sides of the 64-bit limits: 18446744073709551615 is the largest
    // uint64_t and one more becomes a float, while -9223372036854775808 is the smallest int64_t
    // and one less becomes a float. A minus sign makes even zero signed, and a fraction or
    // exponent makes a whole number such as 1e2 a float.
    const Case cases[] = {
        {"0", "u"}, {"-0", "i"}, {"18446744073709551615", "u"}, {"18446744073709551616", "f"},
        {"-9223372036854775808", "i"}, {"-9223372036854775809", "f"}, {"1.0", "f"}, {"1e2", "f"}, {"-0.0", "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CParamDoc doc;
        ASSERT_TRUE(doc.parse(c.text));
        const CParamValue v = doc.root();
        const json j = json::parse(c.text);
        EXPECT_EQ(v.is_number_unsigned(), c.kind[0] == 'u');
        // is_number_integer() holds for signed and unsigned alike, so the check excludes 'f'
        // instead of asking for 'i'.
        EXPECT_EQ(v.is_number_integer(), c.kind[0] != 'f');
        EXPECT_EQ(v.is_number_float(), c.kind[0] == 'f');
        EXPECT_EQ(v.is_number_unsigned(), j.is_number_unsigned());
        EXPECT_EQ(v.is_number_float(), j.is_number_float());
        EXPECT_EQ(v.toJson().dump(), j.dump());
    }
    // Wherever a value may stand, "-0" keeps the library's signed type; in a
    // name it is text.
    for (const char* text : {"{\"a\":-0}", "{\"a\" :\t-0 }", "[1,\n -0]", " -0 ", "{\"n\":\"Screen-0\",\"a\":[-0]}"}) {
        SCOPED_TRACE(text);
        CParamDoc nested;
        ASSERT_TRUE(nested.parse(text));
        const CParamValue root = nested.root();
        // Picks the -0 out of the different shapes: element 1 of an array, member "a" of an
        // object, or the root itself. The next line unwraps one more array, which the last text
        // needs because its "a" is [-0].
        const CParamValue v = root.is_array() ? root[1] : root.is_object() ? root["a"] : root;
        const CParamValue zero = v.is_array() ? v[0] : v;
        EXPECT_TRUE(zero.is_number_integer());
        // The type has to be asked for directly, since signed and unsigned zero both dump as "0"
        // and the comparison below cannot tell them apart.
        EXPECT_FALSE(zero.is_number_unsigned());
        EXPECT_EQ(root.toJson().dump(), json::parse(text).dump());
    }
    CParamDoc doc;
    // 1e-400 is too small for a double and is accepted as 0.0, whereas a number too large, such as
    // 1e309, is refused.
    ASSERT_TRUE(doc.parse("[0.1, -9223372036854775808, 18446744073709551615, 1e-400]"));
    EXPECT_EQ(doc.root()[0].get<double>(), 0.1);
    EXPECT_EQ(doc.root()[1].get<int64_t>(), INT64_MIN);
    EXPECT_EQ(doc.root()[2].get<uint64_t>(), UINT64_MAX);
    EXPECT_EQ(doc.root()[3].get<double>(), 0.0);
}

TEST(ParamDom, StringsAreUnescaped) {
    CParamDoc doc;
    ASSERT_TRUE(doc.parse(R"(["a\u0000b", "\ud83d\ude00\u00e9", "\"\\\/\b\f\n\r\t", ""])"));
    // The length of 3 is given because the string holds a NUL in the middle; a plain literal would
    // compare as "a".
    EXPECT_EQ(doc.root()[0].str(), std::string_view("a\0b", 3));
    EXPECT_EQ(doc.root()[1].get<std::string>(), "\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(doc.root()[2].str(), "\"\\/\b\f\n\r\t");
    EXPECT_TRUE(doc.root()[3].str().empty());
}

// The last of equal keys wins for lookup, size and iteration; objects iterate
// in byte order of their keys whatever order the text has.
TEST(ParamDom, ObjectsReadAsTheLibrarysMap) {
    const char* texts[] = {
        R"({"a":1,"b":2,"c":3})",
        R"({"c":1,"a":2,"b":3})",
        R"({"a":1,"b":2,"a":3})",
        R"({"b":[1],"a":{"x":0},"b":"last","\u00e9":4,"Z":5,"":6})",
        R"({"k":1,"k":2,"k":3})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CParamDoc doc;
        ASSERT_TRUE(doc.parse(text));
        const CParamValue v = doc.root();
        const json j = json::parse(text);
        EXPECT_EQ(v.size(), j.size());
        std::vector<std::string> ours, theirs;
        for (const CParamValue member : v) ours.push_back(member.toJson().dump());
        for (const json& member : j) theirs.push_back(member.dump());
        // Comparing whole vectors checks the order of the members as well as their values.
        EXPECT_EQ(ours, theirs);
        for (const auto& [key, value] : j.items()) EXPECT_EQ(v[key].toJson(), value) << key;
        // An absent key reads as null without an error. This has no library counterpart here,
        // because the library's const operator[] requires the key to exist.
        EXPECT_TRUE(v["missing"].is_null());
    }
}

TEST(ParamDom, SizesAndIterationOfEveryType) {
    CParamDoc doc;
    ASSERT_TRUE(doc.parse(R"([null, true, 3, "s", [], {}, [1, [2], {"a": 3}], {"a": 1, "b": [2]}])"));
    const CParamValue v = doc.root();
    // The reference is rebuilt from the document itself, so this test sets iteration, size and
    // indexing against toJson().
    const json j = doc.root().toJson();
    ASSERT_EQ(v.size(), j.size());
    size_t i = 0;
    for (const CParamValue element : v) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(element.type_name(), j[i].type_name());
        EXPECT_EQ(element.size(), j[i].size());
        EXPECT_EQ(element.empty(), j[i].empty());
        size_t n = 0;
        for (const CParamValue inner : element) {
            // A scalar iterates once and yields itself, as in the library, so its size is 1; null
            // iterates zero times.
            EXPECT_EQ(inner.toJson(), *std::next(j[i].begin(), static_cast<long>(n)));
            ++n;
        }
        EXPECT_EQ(n, j[i].size());
        EXPECT_EQ(v[i].toJson(), j[i]);
        ++i;
    }
    EXPECT_EQ(i, 8u);
    EXPECT_TRUE(v[8].is_null());
    EXPECT_TRUE(v[6][2]["a"].is_number());
    EXPECT_EQ(v[7]["b"][0].get<int>(), 2);
    // A default-constructed value belongs to no document and still answers like null: an empty
    // range, and null again for a key or an index.
    const CParamValue none;
    EXPECT_TRUE(none.is_null());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_TRUE(none["a"].is_null());
    EXPECT_TRUE(none[3].is_null());
    EXPECT_TRUE(CParamDoc().root().is_null());
}

// Conversions and their errors, message for message as the library.
TEST(ParamDom, ConversionsAndTypeErrorsMatchTheLibrary) {
    CParamDoc doc;
    ASSERT_TRUE(doc.parse(R"([null, true, false, 7, -7, 2.75, "s", [1], {"a": 1}])"));
    const json j = json::parse(R"([null, true, false, 7, -7, 2.75, "s", [1], {"a": 1}])");
    for (size_t i = 0; i < j.size(); ++i) {
        const CParamValue v = doc.root()[i];
        const json& e = j[i];
        SCOPED_TRACE(e.dump());
        // Compares error texts alone; the converted results are compared further down, for the
        // types that convert.
        const auto same = [&](auto ours, auto theirs) { EXPECT_EQ(domErrorOf(ours), domErrorOf(theirs)); };
        const auto value = [](auto f) { return [f] { (void)f(); }; };
        same(value([&] { return v.get<bool>(); }), value([&] { return e.get<bool>(); }));
        same(value([&] { return v.get<int64_t>(); }), value([&] { return e.get<int64_t>(); }));
        same(value([&] { return v.get<uint64_t>(); }), value([&] { return e.get<uint64_t>(); }));
        same(value([&] { return v.get<double>(); }), value([&] { return e.get<double>(); }));
        same(value([&] { return v.get<float>(); }), value([&] { return e.get<float>(); }));
        same(value([&] { return v.get<int8_t>(); }), value([&] { return e.get<int8_t>(); }));
        same(value([&] { return v.get<uint16_t>(); }), value([&] { return e.get<uint16_t>(); }));
        same(value([&] { return v.get<int32_t>(); }), value([&] { return e.get<int32_t>(); }));
        same(value([&] { return v.get<uint32_t>(); }), value([&] { return e.get<uint32_t>(); }));
        same(value([&] { return v.get<std::string>(); }), value([&] { return e.get<std::string>(); }));
        same(value([&] { return v.str(); }), value([&] { return e.get<std::string>(); }));
        // Null is left out because the two sides differ on purpose: the library's const operator[]
        // throws on null, while a null CParamValue can be indexed and gives null again.
        if (!e.is_null()) {
            same(value([&] { return v["a"]; }), value([&] { return e["a"]; }));
            same(value([&] { return v[size_t{0}]; }), value([&] { return e[size_t{0}]; }));
        }
        // Booleans convert to these narrower types, but int64_t, uint64_t and double refuse them,
        // which is why the next block takes numbers only. Conversions follow the library's casts:
        // 2.75 read as int64_t gives 2, and -7 read as uint64_t wraps to 18446744073709551609.
        if (e.is_number() || e.is_boolean()) {
            EXPECT_EQ(v.get<int8_t>(), e.get<int8_t>());
            EXPECT_EQ(v.get<uint32_t>(), e.get<uint32_t>());
            EXPECT_EQ(v.get<float>(), e.get<float>());
        }
        if (e.is_number()) {
            EXPECT_EQ(v.get<int64_t>(), e.get<int64_t>());
            EXPECT_EQ(v.get<uint64_t>(), e.get<uint64_t>());
            EXPECT_EQ(v.get<double>(), e.get<double>());
        }
    }
    // The texts themselves, in case both sides drift together.
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[6].get<int>(); }),
              "[json.exception.type_error.302] type must be number, but is string");
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[3].get<bool>(); }),
              "[json.exception.type_error.302] type must be boolean, but is number");
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[1].get<int64_t>(); }),
              "[json.exception.type_error.302] type must be number, but is boolean");
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[7].get<std::string>(); }),
              "[json.exception.type_error.302] type must be string, but is array");
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[7]["a"]; }),
              "[json.exception.type_error.305] cannot use operator[] with a string argument with array");
    EXPECT_EQ(domErrorOf([&] { (void)doc.root()[8][0]; }),
              "[json.exception.type_error.305] cannot use operator[] with a numeric argument with object");
}

// Deep nesting is parsed and rebuilt without recursion.
TEST(ParamDom, DeepNesting) {
    const size_t depth = 100000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    const std::string* const texts[] = {&arrays, &objects};
    for (const std::string* text : texts) {
        CParamDoc doc;
        ASSERT_TRUE(doc.parse(*text));
        CParamValue v = doc.root();
        size_t levels = 0;
        // The number check ends the walk through the objects: a number is not empty and iterates
        // to itself, so the loop would otherwise never stop.
        while (!v.empty() && !v.is_number()) {
            v = *v.begin();
            ++levels;
        }
        // The innermost array is empty and stops the walk, so "[[]]" counts one level at depth 2,
        // while {"a":{"a":1}} takes two steps to reach the 1.
        EXPECT_EQ(levels, text == &arrays ? depth - 1 : depth);
        const json rebuilt = doc.root().toJson();  // no recursion in the build
        // Only a light check is made on the rebuilt value, since the library's == and dump()
        // recurse once per level.
        EXPECT_FALSE(rebuilt.is_null());
    }
    EXPECT_FALSE(CParamDoc().parse(std::string(depth, '[') + std::string(depth - 1, ']')));
}

// A generated document shaped like the parameter files, with every kind of
// value, reads back as the library reads it.
TEST(ParamDom, BigDocumentRoundTrip) {
    json big = json::object();
    for (int group = 0; group < 40; ++group) {
        json list = json::array();
        for (int i = 0; i < 60; ++i) {
            // The values cover signed, unsigned and floating numbers, and "Big" stays above the
            // int64_t range so that only the unsigned type can hold it.
            json item = {{"Id", i},
                         {"Name", "item \"" + std::to_string(i) + "\" \xC3\xA9\t"},
                         {"Offset", -i * 1000003},
                         {"Gain", i * 0.37 - 5},
                         {"Big", uint64_t{18446744073709551615u} - static_cast<uint64_t>(i)},
                         {"Enabled", i % 2 == 0},
                         {"Extra", nullptr},
                         {"Points", json::array({i, i + 1, json::array({i * 2})})}};
            list.push_back(item);
        }
        big["Group" + std::to_string(group)] = {{"List", list}, {"Count", 60}};
    }
    // An indent of -1 gives compact text and 2 gives line breaks and spaces, so the same data is
    // also read with whitespace between its tokens.
    for (int indent : {-1, 2}) {
        const std::string text = big.dump(indent);
        CParamDoc doc;
        ASSERT_TRUE(doc.parse(text));
        // "Id" is stored here as a signed int but read back as unsigned; the library's == compares
        // the two by value, so they still match.
        EXPECT_EQ(doc.root().toJson(), big);
        EXPECT_EQ(doc.root()["Group7"]["List"][59]["Name"].str(), "item \"59\" \xC3\xA9\t");
        // Item 3 has the points [3, 4, [6]], so index 2 and then 0 reaches the 6.
        EXPECT_EQ(doc.root()["Group39"]["List"][3]["Points"][2][0].get<int>(), 6);
        EXPECT_EQ(doc.root()["Group0"]["List"][1]["Offset"].get<int64_t>(), -1000003);
    }
}

TEST(ParamDom, ValuesStayValidWhenTheirDocumentMoves) {
    CParamDoc doc;
    ASSERT_TRUE(doc.parse(R"({"a":[1,{"b":"text"}]})"));
    // Taken before both moves and read after each, so neither move construction nor move
    // assignment may invalidate what the value refers to.
    const CParamValue b = doc.root()["a"][1]["b"];
    CParamDoc moved = std::move(doc);
    EXPECT_EQ(b.str(), "text");
    EXPECT_TRUE(doc.root().is_null());  // a moved-from document is empty
    CParamDoc assigned;
    assigned = std::move(moved);
    EXPECT_EQ(b.get<std::string>(), "text");
    EXPECT_EQ(assigned.root()["a"][0].get<int>(), 1);
}
