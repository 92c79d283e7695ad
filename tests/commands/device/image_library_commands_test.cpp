// The image-library commands: the import notice's checks, pieces copied only
// as they arrived, the closing piece's job owning the collected bytes, the
// import's expiry on the library's clock, and deletes that reach every use.

#include <gtest/gtest.h>

#include "commands/device/ImageLibraryCommands.h"
#include "commands/files_TestSupport.h"
#include "media/ImageLibOpHandle.h"
#include "model/output_group/OutputGroup.h"
#include "support/LogCapture.h"

using namespace filestest;

namespace {

// The library's time in microseconds, moved only by the tests, so that an expiry of 30 seconds is
// crossed without waiting.
int64_t g_libraryNowUs = 0;
int64_t libraryNow() { return g_libraryNowUs; }

// The file length sits low byte first in bytes 12-15, and the name follows the 24-byte head in a
// field of 32.
std::vector<uint8_t> imageNotice(uint32_t fileLen, const std::string& name) {
    std::vector<uint8_t> p(24, 0);
    p[8] = 1;
    const auto l = bytesLe32(fileLen);
    std::copy(l.begin(), l.end(), p.begin() + 12);
    return concat(p, textField(name, 32));
}

// The data starts at byte 16, after the closing mark at 4, the offset at 8 and the length at 12.
// As dataLen is independent of the data given, a test can announce 200 bytes and carry 100.
std::vector<uint8_t> imagePiece(uint8_t update, uint32_t offset, uint32_t dataLen, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p = {0, 0, 0, 0, update, 0, 0, 0};
    p = concat(concat(concat(p, bytesLe32(offset)), bytesLe32(dataLen)), data);
    return p;
}

// Puts the library on the test's clock with no import, no image in use and a reported capacity,
// the state in which a notice can be accepted.
struct ImageLibraryTest : FilesTest {
    ImageLibraryTest() {
        g_libraryNowUs = 1'000'000'000;
        // The clock reads the counter at each call, so a test that advances g_libraryNowUs moves
        // the library's time with no further step.
        lib().setClock(SteadyClock(
            [] { return SteadyClock::time_point(std::chrono::microseconds(libraryNow())); }));
        lib().clear();
        lib().setImporting(0);
        lib().setImageInUse(0, 0);
        lib().setCapacityValid(1);
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    }
    // An import left running, or its buffer, would make the next notice look busy, so both are
    // given up here. The default clock is put back last, so the record doesn't go on reading the
    // test's counter.
    ~ImageLibraryTest() override {
        lib().setImporting(0);
        lib().freeImportBuffer();
        lib().clear();
        lib().setCapacityValid(0);
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        lib().setClock(SteadyClock());
    }
    SImageLibInfo& lib() { return model().getDeviceParam().getImageLibInfo(); }
    uint16_t send(uint8_t sub, const std::vector<uint8_t>& payload) {
        return statusOf(harness.send(frame(0x001D, sub, payload, 0x04)));
    }
    // The transfer's progress is the upper 16 bits of the file progress value; the shift drops the
    // lower half.
    uint16_t transferProgress() {
        return static_cast<uint16_t>(model().getDeviceParam().getFileOpProgress() >> 16);
    }
};

// What send() yields for pieces and deletes that are taken, and also for pieces silently dropped.
// It therefore proves no effect by itself, and the tests look at the trace or the progress too.
constexpr uint16_t kImageNoAnswer = 0xFFFF;

}  // namespace

TEST_F(ImageLibraryTest, TheImportNoticeRefusesWhatCannotBeAFileOfTheLibrary) {
    struct Case {
        uint32_t fileLen;
        std::string name;
        bool capacityReported;
        uint16_t status;
    };
    // Status 10 marks a notice that is wrong in itself, by an empty file or an unusable name; 12
    // marks one the library can't take, because no capacity is reported or the length is over its
    // limit.
    const Case cases[] = {
        {0, "a.png", true, 10},
        {300, "", true, 10},
        {300, "../a.png", true, 10},
        {300, ".", true, 10},
        {300, "a/b.png", true, 10},
        {300, "a\\b.png", true, 10},
        {300, "a\x01.png", true, 10},
        {300, "a.png", false, 12},
        {SImageLibInfo::kMaxImportLength + 1, "a.png", true, 12},
    };
    SImageLibState state;
    // 4 GiB is more than any 32-bit length can announce, so the last case isn't refused for
    // exceeding the total capacity.
    state.totalStorageCapacity = 4ULL << 30;
    lib().setLibInfo(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.fileLen));
        lib().setCapacityValid(c.capacityReported ? 1 : 0);
        post.clear();
        EXPECT_EQ(send(0x01, imageNotice(c.fileLen, c.name)), c.status);
        // A refused notice must not begin an import, or the next case would be answered with 13
        // for busy.
        EXPECT_EQ(lib().isImporting(), 0);
        EXPECT_TRUE(trace().empty());
    }
}

TEST_F(ImageLibraryTest, AnImportRunsFromNoticeToClosingPieceAndLapsesOnlyAfterItsLastPiece) {
    EXPECT_EQ(send(0x02, imagePiece(0, 0, 0, {})), 10);  // no import yet

    EXPECT_EQ(send(0x01, imageNotice(300, "a.png")), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"busy 23 on", "upload blocks 96,120"}));
    EXPECT_EQ(send(0x01, imageNotice(300, "b.png")), 13);

    std::vector<uint8_t> image(300);
    // Multiplying by 7 gives 256 different values before repeating, so no two of the 100-byte
    // pieces are equal: byte 0 is 0, byte 100 is 700 mod 256 = 188. A piece stored at the wrong
    // offset fails the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    // Three gaps of 20 seconds make 60 in all, twice the 30-second limit, so the import survives
    // only if each piece restarts the wait. Progress rises by 2000 for each third of the file.
    for (uint32_t i = 0; i < 3; ++i) {
        post.clear();
        // Each piece comes 20 s after the one before: the import stays alive.
        g_libraryNowUs += 20'000'000;
        const std::vector<uint8_t> data(image.begin() + 100 * i, image.begin() + 100 * (i + 1));
        EXPECT_EQ(send(0x02, imagePiece(0, 100 * i, 100, data)), kImageNoAnswer);
        EXPECT_EQ(transferProgress(), 2000 * (i + 1));
        EXPECT_EQ(trace(), std::vector<std::string>{"upload blocks 120"});
    }
    // A piece that announces more than it carries copies nothing.
    std::vector<uint8_t> shortData(100, 0xEE);
    EXPECT_EQ(send(0x02, imagePiece(0, 0, 200, shortData)), 10);

    post.clear();
    // The closing piece's four bytes stay with the job, whose piece is 16 + 4 = 20 bytes. They
    // don't go into the image, although the offset is 0: the collected bytes still begin 0, 7, 14,
    // 21.
    EXPECT_EQ(send(0x02, imagePiece(1, 0, 4, {1, 2, 3, 4})), kImageNoAnswer);
    EXPECT_EQ(trace(), std::vector<std::string>{"job 11"});
    ASSERT_EQ(context.jobs.size(), 1u);
    auto job = std::dynamic_pointer_cast<CImageLibOpHandle>(context.jobs[0]);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->operation(), CImageLibOpHandle::kOpImportFile);
    EXPECT_EQ(job->piece().size(), 20u);
    ASSERT_NE(job->collected().buffer, nullptr);
    EXPECT_EQ(job->collected().length, 300u);
    EXPECT_EQ(job->collected().fileName, "a.png");
    EXPECT_EQ(std::vector<uint8_t>(job->collected().buffer.get(), job->collected().buffer.get() + 300), image);
    // Pieces after the closing one are dropped, the progress kept.
    post.clear();
    EXPECT_EQ(send(0x02, imagePiece(0, 0, 4, {9, 9, 9, 9})), kImageNoAnswer);
    EXPECT_EQ(send(0x02, imagePiece(1, 0, 4, {9, 9, 9, 9})), kImageNoAnswer);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(transferProgress(), 6000);

    // The job has not ended the import yet: busy until 30 s after the last piece.
    g_libraryNowUs += 25'000'000;
    EXPECT_EQ(send(0x01, imageNotice(50, "c.png")), 13);
    // Together with the 25 seconds before, this makes 35 since the last piece, past the limit of
    // 30. The notice refused in between didn't extend the wait.
    g_libraryNowUs += 10'000'000;
    EXPECT_EQ(send(0x01, imageNotice(50, "c.png")), 0);
    // The new notice took nothing from the job.
    EXPECT_EQ(std::vector<uint8_t>(job->collected().buffer.get(), job->collected().buffer.get() + 300), image);
}

// A piece reaching past the announced length is dropped, and the progress
// counts only the bytes kept: it stays where the last kept piece left it.
TEST_F(ImageLibraryTest, ADroppedPieceMovesNoProgress) {
    EXPECT_EQ(send(0x01, imageNotice(300, "a.png")), 0);
    EXPECT_EQ(send(0x02, imagePiece(0, 0, 100, std::vector<uint8_t>(100, 1))), kImageNoAnswer);
    EXPECT_EQ(transferProgress(), 2000);
    post.clear();
    // The piece would end at 250 + 100 = 350, beyond the 300 announced. It is dropped whole: the
    // 50 bytes that would fit aren't counted either.
    EXPECT_EQ(send(0x02, imagePiece(0, 250, 100, std::vector<uint8_t>(100, 2))), kImageNoAnswer);
    EXPECT_EQ(transferProgress(), 2000);
    EXPECT_TRUE(trace().empty());
}

// The scale ends at 6000, so 100 of 300 gives 100 * 6000 / 300 = 2000. A count above the total is
// held at 6000, and a total of 0 gives 0 instead of a division by zero.
TEST(ImageImportProgress, StaysWithinItsScale) {
    EXPECT_EQ(imageImportProgress(100, 300), 2000);
    EXPECT_EQ(imageImportProgress(300, 300), 6000);
    EXPECT_EQ(imageImportProgress(0xFFFFFFFFull + 0xFFFFFFFFull, 1), 6000);  // would wrap in 32 bits
    EXPECT_EQ(imageImportProgress(5, 0), 0);
}

TEST_F(ImageLibraryTest, ADeleteTakesOnlyTheIdsCarriedAndEveryUseOfThem) {
    // Image 0 is the bait: an id read past the end of the payload as zero would delete it.
    for (int32_t id : {0, 7, 8}) lib().addImageInfo(id, SImageLibImageInfo{});
    COutputGroup* group = model().addOutputGroup(0, 1, 0);
    group->initDefaultLayout();
    // Image 7 is used in three ways: background 2 cites it, OSD 5 shows it as a logo, and the
    // first layer reaches it indirectly by taking background 2 as its source.
    ASSERT_TRUE(group->osd().setBackgroundImageCitedId(2, 7));
    group->osd().setBackgroundImageShown(2, 1);
    SOGOsdInfo logo;
    logo.id = 5;
    logo.flag = 0;
    logo.type = EOGOsdType_Logo;
    logo.fromImageLib = 1;
    logo.citedId = 7;
    logo.enable = 1;
    // Whether or not id 5 can be added, the OSD ends up with these values.
    if (!group->osd().addOsdInfo(logo, 5)) group->osd().setOsdInfo(5, logo);
    std::vector<SOGLayerInfo> layers = group->layers().getLayers();
    ASSERT_FALSE(layers.empty());
    layers[0].sourceType = EOGLayerSourceType_BackgroundImage;
    layers[0].resoureID = 2;
    layers[0].flag = kLayerFlagSourcePresent;
    group->layers().setLayers(layers);

    // A count far beyond the one id carried: image 0 is not deleted.
    post.clear();
    EXPECT_EQ(send(0x12, concat(concat({0, 0, 0, 0}, bytesLe32(0xFFFFFFFF)), bytesLe32(7))), kImageNoAnswer);
    EXPECT_TRUE(lib().hasImage(0));
    EXPECT_FALSE(lib().hasImage(7));
    // The order is part of the check: the peer is told first, then come three rounds of saving and
    // uploading, the first naming background 2 and the second OSD 5, and only then the job and the
    // final upload.
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "peer delete 7", "save output boards", "save group 0", "upload items 0/1 ids 2 60",
                           "save output boards", "save group 0", "upload scene 0 66 #5", "fpga 72 groups 0",
                           "save output boards", "save group 0", "upload group 0 54", "job 11",
                           "upload blocks 2737"}));

    // The image being read stays, and nothing follows.
    lib().setImageInUse(1, 8);
    post.clear();
    EXPECT_EQ(send(0x12, concat(concat({0, 0, 0, 0}, bytesLe32(1)), bytesLe32(8))), kImageNoAnswer);
    EXPECT_TRUE(lib().hasImage(8));
    EXPECT_TRUE(trace().empty());
    // ... and the library is not cleared under it.
    EXPECT_EQ(send(0x13, {0, 0, 0, 0}), 13);
    // With the image released, the very same clear request goes through, which ties the 13 above
    // to the image in use.
    lib().setImageInUse(0, 0);
    post.clear();
    EXPECT_EQ(send(0x13, {0, 0, 0, 0}), kImageNoAnswer);
    EXPECT_FALSE(lib().hasImage(8));
    EXPECT_EQ(trace(), (std::vector<std::string>{"peer clear", "upload blocks 2737"}));
}

TEST_F(ImageLibraryTest, RemarksAndNamesReachThePeerForKnownImagesWhileNoImportRuns) {
    lib().addImageInfo(4, SImageLibImageInfo{});
    const std::vector<uint8_t> remark = concat(concat({0, 0, 0, 0}, bytesLe32(4)), textField("night", 32));
    EXPECT_EQ(send(0x10, remark), kImageNoAnswer);
    EXPECT_EQ(send(0x11, concat(concat({0, 0, 0, 0}, bytesLe32(4)), textField("logo", 32))), kImageNoAnswer);
    // Image 9 isn't in the library. The request looks the same to the sender as an accepted one,
    // but the trace below has no entry for it.
    EXPECT_EQ(send(0x11, concat(concat({0, 0, 0, 0}, bytesLe32(9)), textField("none", 32))), kImageNoAnswer);
    EXPECT_EQ(trace(), (std::vector<std::string>{"peer remark 4 night", "upload blocks 2993 ids 4", "peer name 4 logo",
                                                 "upload blocks 2993 ids 4"}));
    SImageLibImageInfo info;
    ASSERT_TRUE(lib().getImageInfo(4, info));
    EXPECT_EQ(std::string(info.remarks), "night");

    ASSERT_EQ(send(0x01, imageNotice(10, "x.png")), 0);
    for (uint8_t sub : {0x10, 0x11, 0x12, 0x13}) {
        // The conversion to int makes a failure print the number; a uint8_t would be printed as a
        // character.
        SCOPED_TRACE(int{sub});
        // The one remark payload serves all four commands, since a running import refuses each
        // with 13.
        EXPECT_EQ(send(sub, remark), 13);
    }
}
