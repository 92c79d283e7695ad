#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/FpgaParamBlocks.h"

// The list holds each id once, in id order, with a name of its own: the ids
// are written here as numbers, so a block renumbered or dropped fails.
TEST(FpgaParamBlocks, TheListHoldsEachIdOnceWithANameOfItsOwn) {
    const std::vector<unsigned> expectedIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16, 17,
                                               18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 35,
                                               36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                               53, 54, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,
                                               71, 72};
    std::vector<unsigned> ids;
    std::set<std::string> names;
    for (EFpgaParamBlock block : allFpgaParamBlocks()) {
        ids.push_back(fpgaParamBlockId(block));
        const char* name = fpgaParamBlockName(block);
        ASSERT_NE(name, nullptr) << int{fpgaParamBlockId(block)};
        EXPECT_TRUE(names.insert(name).second) << "a second block named " << name;
    }
    EXPECT_EQ(ids, expectedIds);
}

// Logs and the golden effect lines show a block as id and name; an id the
// list does not have keeps its number alone.
TEST(FpgaParamBlocks, TextShowsTheIdAndTheName) {
    struct Case {
        FpgaParamBlockSet blocks;
        const char* separator;
        std::string text;
    };
    const Case cases[] = {
        {{}, ",", ""},
        {{EFpgaParamBlock::NetportBright}, ",", "27:NetportBright"},
        {{EFpgaParamBlock::Gamut, EFpgaParamBlock::Vsync}, ",", "0:Vsync,28:Gamut"},
        {{EFpgaParamBlock::InputSplice, EFpgaParamBlock::HotBackupScaling}, ", ", "14:HotBackupScaling, 50:InputSplice"},
        {{static_cast<EFpgaParamBlock>(34), EFpgaParamBlock::PictureLayers}, ",", "34,72:PictureLayers"},
    };
    for (const Case& c : cases) EXPECT_EQ(fpgaParamBlockList(c.blocks, c.separator), c.text);
    EXPECT_EQ(fpgaParamBlockName(static_cast<EFpgaParamBlock>(200)), nullptr);
    EXPECT_STREQ(fpgaParamBlockName(EFpgaParamBlock::BackgroundParam), "BackgroundParam");
}
