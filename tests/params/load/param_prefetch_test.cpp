// Files parsed ahead while a package unpacks: what the loaders take back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "params/json/ParamDom.h"
#include "params/load/ParamPrefetch.h"

namespace {

using ETake = CParamPrefetch::ETake;

// Each count runs the same expectations, so an answer may not depend on how many workers there
// are, or on there being none. Files are offered by a name relative to the directory and taken by
// full path.
TEST(ParamPrefetch, TakesBackWhatWasOfferedOnceWithOrWithoutWorkers) {
    for (const unsigned workers : {0u, 1u, 2u}) {
        SCOPED_TRACE(workers);
        CParamPrefetch prefetch("/unpack", workers);
        prefetch.offer("basicParam_crc1.json", R"({"a":[1,2,3]})");
        prefetch.offer("outputGroup/og0_pos0/presetParam_crc2.json", "{not json");
        prefetch.offer("empty.json", "");
        CParamDoc doc;
        EXPECT_EQ(prefetch.take("/unpack/basicParam_crc1.json", doc), ETake::Parsed);
        EXPECT_EQ(doc.root().toJson(), nlohmann::json::parse(R"({"a":[1,2,3]})"));
        // Taken once: a second read goes to the disk.
        EXPECT_EQ(prefetch.take("/unpack/basicParam_crc1.json", doc), ETake::NotOffered);
        EXPECT_EQ(prefetch.take("/unpack/outputGroup/og0_pos0/presetParam_crc2.json", doc), ETake::NotJson);
        // doc held the array from the first take, so a null root shows it was overwritten and not
        // left stale.
        EXPECT_TRUE(doc.root().is_null());
        // An empty text still counts as offered: the answer is NotJson, not NotOffered.
        EXPECT_EQ(prefetch.take("/unpack/empty.json", doc), ETake::NotJson);
    }
}

// What the stager read from a parse comes back with it; a file that is not
// JSON has nothing read ahead.
TEST(ParamPrefetch, WhatIsReadAheadComesBackWithTheParse) {
    struct SStagedName : CParamStaged {
        std::string name;
        size_t members = 0;
    };
    for (const unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(workers);
        CParamPrefetch prefetch("/unpack", workers);
        // Set before the first offer, so that every parse in this test has it. The stager is given
        // the relative name, as line by line checked below, not the full path.
        prefetch.setStager([](const std::string& name, const CParamDoc& doc) {
            auto staged = std::make_unique<SStagedName>();
            staged->name = name;
            staged->members = doc.root().size();
            return std::unique_ptr<CParamStaged>(std::move(staged));
        });
        prefetch.offer("outputGroup/og0_pos0/presetParam_crc2.json", R"({"a":1,"b":2})");
        prefetch.offer("basicParam_crc1.json", "{not json");
        CParamDoc doc;
        std::unique_ptr<CParamStaged> staged;
        EXPECT_EQ(prefetch.take("/unpack/outputGroup/og0_pos0/presetParam_crc2.json", doc, &staged), ETake::Parsed);
        // dynamic_cast of a null pointer gives null, so the assertion below catches both a missing
        // staged object and one of another type. read points into staged and must not be used
        // after the next take replaces it.
        const auto* read = dynamic_cast<const SStagedName*>(staged.get());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->name, "outputGroup/og0_pos0/presetParam_crc2.json");
        EXPECT_EQ(read->members, 2u);
        EXPECT_EQ(prefetch.take("/unpack/basicParam_crc1.json", doc, &staged), ETake::NotJson);
        // staged still held the object of the first take; null shows that a take without a parse
        // clears it.
        EXPECT_EQ(staged, nullptr);
    }
}

TEST(ParamPrefetch, APeekLeavesTheParseForTheTaker) {
    for (const unsigned workers : {0u, 2u}) {
        SCOPED_TRACE(workers);
        CParamPrefetch prefetch("/unpack", workers);
        prefetch.offer("a.json", R"({"k":"v"})");
        prefetch.offer("bad.json", "[1,");
        bool valid = false;
        // The pointer tells whether the file is there to be taken, valid tells whether it parsed.
        // So bad.json below gives a pointer with valid false, while a file already taken or never
        // offered gives null.
        const CParamDoc* seen = prefetch.peek("/unpack/a.json", valid);
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(valid);
        const CParamValue value = seen->root()["k"];
        EXPECT_NE(prefetch.peek("/unpack/a.json", valid), nullptr);
        CParamDoc doc;
        EXPECT_EQ(prefetch.take("/unpack/a.json", doc), ETake::Parsed);
        // A value looked at before the take reads the taken document.
        EXPECT_EQ(value.str(), "v");
        EXPECT_EQ(prefetch.peek("/unpack/a.json", valid), nullptr);
        EXPECT_EQ(prefetch.peek("/unpack/none.json", valid), nullptr);
        ASSERT_NE(prefetch.peek("/unpack/bad.json", valid), nullptr);
        EXPECT_FALSE(valid);
        EXPECT_EQ(prefetch.take("/unpack/bad.json", doc), ETake::NotJson);
    }
}

TEST(ParamPrefetch, PathsOutsideItsDirectoryAreNotOffered) {
    CParamPrefetch prefetch("/unpack", 1);
    prefetch.offer("a.json", "{}");
    CParamDoc doc;
    // "/unpacka.json" is the subtle one: cutting off the prefix "/unpack" without asking for a
    // slash would leave "a.json", which was offered.
    for (const char* path : {"a.json", "/unpacka.json", "/unpack", "/unpack/", "/other/a.json", "/unpack/b.json"}) {
        EXPECT_EQ(prefetch.take(path, doc), ETake::NotOffered) << path;
    }
    // The misses above must not have used up the offered file.
    EXPECT_EQ(prefetch.take("/unpack/a.json", doc), ETake::Parsed);
}

TEST(ParamPrefetch, TextsBeyondItsBoundAreLeftToTheLoaders) {
    // With a bound of 10, the 7 characters of a.json fit, but the 9 of b.json would make 16. Nine
    // alone would fit, which is why c.json is accepted once a.json has been taken.
    CParamPrefetch prefetch("/d", 1, 10);
    EXPECT_TRUE(prefetch.offer("a.json", "[1,2,3]"));
    std::string big = "[1,2,3,4]";
    EXPECT_FALSE(prefetch.offer("b.json", std::move(big)));
    EXPECT_EQ(big, "[1,2,3,4]");  // untouched: the caller may still use it
    CParamDoc doc;
    EXPECT_EQ(prefetch.take("/d/b.json", doc), ETake::NotOffered);
    // A file taken no longer counts against the bound.
    EXPECT_EQ(prefetch.take("/d/a.json", doc), ETake::Parsed);
    EXPECT_TRUE(prefetch.offer("c.json", "[1,2,3,4]"));
}

TEST(ParamPrefetch, FilesNotTakenAreDroppedWithIt) {
    // Under the address sanitizer a file left behind shows as a leak; the
    // destructor must not wait for parses nobody takes.
    nlohmann::json big = nlohmann::json::array();
    // The inner braces make a key and value pair, so each element is an object, and each text
    // comes to about 109 KB.
    for (int i = 0; i < 1000; ++i) big.push_back({{"k", std::string(100, 'x')}});
    CParamPrefetch prefetch("/d", 2);
    for (int i = 0; i < 8; ++i) prefetch.offer(std::to_string(i) + ".json", big.dump());
    CParamDoc doc;
    // Files offered before this one stay untaken, so takes need not follow the order of offers.
    // Seven files are left when prefetch is destroyed.
    ASSERT_EQ(prefetch.take("/d/3.json", doc), ETake::Parsed);
    EXPECT_EQ(doc.root().toJson(), big);
}

}  // namespace
