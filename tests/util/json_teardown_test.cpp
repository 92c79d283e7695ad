// Documents that come apart without allocating (util/JsonTeardown.h): the
// parse takes what the library's parse takes and gives the same values, a
// release allocates nothing, and a parse whose allocations fail in turn
// ends each time with the document emptied.

#include <gtest/gtest.h>

#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "support/FailingAlloc.h"
#include "util/JsonOrderedMap.h"
#include "util/JsonTeardown.h"

namespace {

const char* const kTexts[] = {
    R"({"b":1,"a":[1,2.5,-3,"x",{"c":null,"d":[[],{}]}],"b":true})",  // a repeated key keeps its place, takes the last value
    R"([18446744073709551615,-9223372036854775808,1e308,-0,0.1])",
    "\xEF\xBB\xBF{\"bom\":\"skipped\"}",
    R"("\u00e9\ud83d\ude00")",
    " 7 ",
    "null",
    "{",
    R"({"a":1,})",
    "[1e400]",
    "1 2",
    "",
    R"(["\ud800"])",
};

template <typename Json>
void expectSameAsTheLibrary() {
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        const Json library = Json::parse(text, nullptr, false);
        Json ours = Json::array({1, 2});  // emptied first
        const CJsonRelease oursGoes(ours);
        const bool parsed = jsonteardown::parse(text, ours);
        EXPECT_EQ(parsed, !library.is_discarded());
        EXPECT_EQ(ours.dump(), parsed ? library.dump() : std::string("null"));
    }
}

}  // namespace

TEST(JsonTeardown, ParsesAsTheLibraryDoes) {
    expectSameAsTheLibrary<nlohmann::json>();
    expectSameAsTheLibrary<jsonteardown::ordered_json>();
    jsonteardown::ordered_json ordered;
    const CJsonRelease orderedGoes(ordered);
    ASSERT_TRUE(jsonteardown::parse(R"({"z":1,"a":{"y":2,"b":3},"z":4})", ordered));
    EXPECT_EQ(ordered.dump(), R"({"z":4,"a":{"y":2,"b":3}})");
}

// The library's own teardown takes a stack for any array or object; a
// release, and an ordered object that grows, take nothing.
TEST(JsonTeardown, AReleaseAndAGrowingOrderedObjectAllocateNothing) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    const std::string text = R"({"a":[1,[2,[3,{"b":[4,5,{}]}]],"s"],"c":{"d":{"e":[]}},"f":[)" + std::string("0,", 0) +
                             R"(1,2,3,4,5,6,7,8,9]})";
    nlohmann::json library;
    ASSERT_TRUE(jsonteardown::parse(text, library));
    testalloc::failNthOnThisThread(0);
    { const nlohmann::json copy = std::move(library); }
    EXPECT_GT(testalloc::disarm(), 0u);

    for (int kind = 0; kind < 2; ++kind) {
        nlohmann::json plain;
        jsonteardown::ordered_json ordered;
        ASSERT_TRUE(kind == 0 ? jsonteardown::parse(text, plain) : jsonteardown::parse(text, ordered));
        testalloc::failNthOnThisThread(0);
        jsonteardown::release(plain);
        jsonteardown::release(ordered);
        EXPECT_EQ(testalloc::disarm(), 0u) << kind;
        EXPECT_TRUE(plain.is_null());
        EXPECT_TRUE(ordered.is_null());
    }

    // Members move when the object grows: the ones already there (full
    // containers) are neither copied nor torn down.
    jsonteardown::ordered_json grown = jsonteardown::ordered_json::object();
    const CJsonRelease grownGoes(grown);
    grown["first"] = jsonteardown::ordered_json::array({1, 2, 3});
    uint64_t counted = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string key = "member" + std::to_string(i) + std::string(20, 'k');
        testalloc::failNthOnThisThread(0);
        grown[key] = nullptr;  // the key, and the members' storage when it grows
        counted += testalloc::disarm();
    }
    EXPECT_LE(counted, 64u * 2);
    EXPECT_EQ(grown["first"].size(), 3u);
}

// Every allocation of a parse fails in turn: each ends with std::bad_alloc
// and the document empty; the run that reaches no failure gives the whole.
TEST(JsonTeardown, EachAllocationOfAParseFailingLeavesTheDocumentEmpty) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    const std::string text = R"({"userID":"u","data":{"list":[1,2,[3,{"k":"a long enough string value"}]],"k":{"x":[]}}})";
    jsonteardown::ordered_json doc;
    const CJsonRelease docGoes(doc);
    uint64_t thrown = 0;
    const testalloc::SSweep sweep = testalloc::sweep(
        testalloc::EScope::ThisThread,
        [&] {
            try {
                (void)jsonteardown::parse(text, doc);
            } catch (const std::bad_alloc&) {
                ++thrown;
            }
        },
        [&](const testalloc::SStep& step) {
            if (step.failed) {
                EXPECT_TRUE(doc.is_null()) << step.n;
            } else {
                EXPECT_EQ(doc.dump(), nlohmann::ordered_json::parse(text).dump());
            }
        });
    testalloc::print("json parse", sweep);
    EXPECT_TRUE(sweep.completed);
    EXPECT_EQ(thrown, sweep.runs - 1);
    EXPECT_GT(sweep.runs, 10u);
}
