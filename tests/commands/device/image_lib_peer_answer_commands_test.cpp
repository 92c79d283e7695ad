// The image-library peer's answers (0x010100): what each stores in the
// image-library record, which answers count, and that only the registered
// peer is heard and nothing it sends can end the service or plant a path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/files_TestSupport.h"
#include "media/ImageLibOpHandle.h"
#include "model/state/ImageLibInfo.h"
#include "support/LogCapture.h"

using namespace filestest;

namespace {

// Stands in for the check on who sent a frame. Clearing fromPeer turns the same answers into a
// stranger's, with nothing else in the test changed.
class PeerAnswerContext : public FilesContext {
public:
    using FilesContext::FilesContext;
    // The route is ignored: only object 15 is ever acknowledged, so a handler asking about another
    // object is told no even while fromPeer is set.
    bool isCommunicationObject(const SFrameRoute&, int object) override { return fromPeer && object == 15; }
    bool fromPeer = true;
};

// Drives the answers through the frame parser and looks at the image-library record they leave
// behind. The record is reset both before and after each test, so leftovers can't pass for the
// effect of an answer.
struct PeerAnswerTest : ::testing::Test {
    PeerAnswerTest() {
        harness.useContext(context);
        harness.useFpgaOutput(core);
        model().setDeviceParamReady(true);
        lib().clear();
        lib().resetUpdateState();
        lib().setPackZipState(0);
    }
    ~PeerAnswerTest() override {
        lib().clear();
        lib().resetUpdateState();
        lib().setPackZipState(0);
        model().setDeviceParamReady(false);
    }
    // The model comes from the context that the harness is given, so the tests read the same
    // record that the handlers write.
    CDeviceSimulatorHelper& model() { return context.model(); }
    SImageLibInfo& lib() { return model().getDeviceParam().getImageLibInfo(); }
    // The text goes out as plain bytes without a closing zero, so the receiver has only the
    // payload's length to find its end.
    void answer(const std::string& json) {
        harness.send(frame(0x0101, 0x00, std::vector<uint8_t>(json.begin(), json.end())));
    }
    // Both arguments are pasted in unescaped: data must be a complete JSON value, and any quote or
    // backslash in it must already be escaped by the caller.
    void answer(const std::string& sub, const std::string& data) {
        answer(R"({"commandType":"ImageLib","subCommand":")" + sub + R"(","data":)" + data + "}");
    }
    // Counts over every job queued since the test began, as nothing here clears the list; a test
    // therefore expects running totals such as 1, 2 and again 2. Jobs of other types fail the cast
    // and add nothing.
    size_t refreshJobs() const {
        size_t n = 0;
        for (const auto& j : context.jobs) {
            auto* job = dynamic_cast<CImageLibOpHandle*>(j.get());
            n += job != nullptr && job->operation() == CImageLibOpHandle::kOpUpdate ? 1 : 0;
        }
        return n;
    }

    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    testsupport::FakeCoreServices core;
    readstest::ParserHarness harness;
    // Members are constructed in the order they are declared, and the context is built from post
    // and core, so it must stay below them.
    PeerAnswerContext context{post, core};
    testsupport::LogCapture log;
};

}  // namespace

TEST_F(PeerAnswerTest, AnEmptyLibraryAnswerResetsTheSummaryAndCountsOnce) {
    // Image 3 is there to be removed, and the single update request gives the answer something to
    // complete: isUpdateDone below shows that one answer settles one request.
    lib().addImageInfo(3, SImageLibImageInfo{});
    lib().addUpdateRequest();
    answer("res_imageLib", R"({"imageIdList":[]})");
    uint64_t total = 0, used = 0;
    lib().setCapacityValid(1);  // as the refresh job marks it
    ASSERT_TRUE(lib().getCapacity(total, used));
    // Validity is needed only for the read above and is withdrawn at once, so the rest of the test
    // runs without a reported capacity.
    lib().setCapacityValid(0);
    // This is 1 GiB, 2 to the power of 30. The answer carried no capacity at all, so the total
    // comes from the reset and not from the JSON.
    EXPECT_EQ(total, 1073741824u);
    EXPECT_EQ(used, 0u);
    EXPECT_FALSE(lib().hasImage(3)) << "image count 0 empties the map";
    EXPECT_TRUE(lib().getPendingIds().empty());
    EXPECT_EQ(lib().getLibStatus(), 1);
    EXPECT_TRUE(lib().isUpdateDone());

    // The origin directory lies inside the library's storage so that it is accepted, while the
    // thumbnail directory in the same answer is refused: each directory is judged alone, and the
    // ids are still stored.
    const std::string origin = SImageLibInfo::storageDir() + "/img";
    answer("res_imageLib", R"({"imageIdList":[5,7],"originImageDirPath":")" + origin +
                               R"(","thumbnailImageDirPath":"rel/thumbs","originImageCount":2})");
    EXPECT_EQ(lib().getPendingIds(), (std::vector<int32_t>{5, 7}));
    EXPECT_EQ(lib().getOriginDirPath(), origin);
    EXPECT_EQ(lib().getThumbnailDirPath(), "") << "a relative directory is not stored";
}

TEST_F(PeerAnswerTest, ImagesThumbnailsAndUsagesAreStoredSafely) {
    // Forty characters are more than the 32 compared below, so the stored remark has to be a cut
    // one.
    const std::string remark40(40, 'r');
    // Image 5 has a height of the wrong type and image 6 a name that climbs out of its directory.
    // Both records are still made: only the offending member falls back, to 0 or to an empty name.
    answer("res_imageInfo", R"({"imageInfoList":[{"imageId":5,"width":100,"height":"tall","remarks":")" + remark40 +
                                R"(","imageFileName":"a.jpg"},{"imageId":6,"imageFileName":"../etc/passwd"}]})");
    SImageLibImageInfo info;
    ASSERT_TRUE(lib().getImageInfo(5, info));
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 0) << "a wrong-typed member counts as absent";
    // The length is given explicitly, so the comparison doesn't depend on a closing zero within
    // the 32 characters.
    EXPECT_EQ(std::string(info.remarks, 32), std::string(32, 'r'));
    EXPECT_EQ(info.imageFileName, "a.jpg");
    ASSERT_TRUE(lib().getImageInfo(6, info));
    EXPECT_EQ(info.imageFileName, "");

    // A known image keeps its record.
    answer("res_imageInfo", R"({"imageInfoList":[{"imageId":5,"width":1}]})");
    // The second answer says width 1, yet 100 must remain: a repeated id doesn't overwrite what is
    // stored.
    ASSERT_TRUE(lib().getImageInfo(5, info));
    EXPECT_EQ(info.width, 100);

    struct Case {
        std::string name;
        uint8_t kind;
        bool stored;
    };
    // The kind follows from the name: 0 for large, 1 for medium, 2 for neither.
    // "t_medium_large.png" contains both words and must count as large. For a refused name, the
    // kind tells which slot has to stay empty.
    const Case cases[] = {{"t_medium_large.png", 0, true}, {"t_medium.png", 1, true}, {"x.png", 2, true},
                          {"../x_large.png", 0, false},    {"a\\b_medium", 1, false}, {"ctl\x01_large", 0, false}};
    for (const Case& c : cases) {
        // Without this, "../x_large.png" would find the name stored by the first case in slot 0,
        // and its refusal could not be seen.
        lib().setImageFileName(5, c.kind, "");
        std::string escaped;
        // JSON allows neither a lone backslash nor a raw control character in a string. Escaping
        // them makes the answer parse, so the name itself is what gets refused and not the JSON
        // around it.
        for (char ch : c.name) escaped += ch == '\\' ? std::string("\\\\") : ch == '\x01' ? std::string("\\u0001") : std::string(1, ch);
        answer("res_imageThumbnail", R"({"thumbnailInfoList":[{"imageId":5,"thumbnailFileNameList":[")" + escaped + R"("]}]})");
        EXPECT_EQ(lib().getImageFileName(5, c.kind), c.stored ? c.name : "") << c.name;
    }

    answer("res_usageInfo", R"({"usageInfoList":[{"imageId":5,"usage":"bkg","usageKey":2}]})");
    EXPECT_TRUE(log.contains("ImageLib command:res_usageInfo"));
}

TEST_F(PeerAnswerTest, ImportResultsMapTheirReasons) {
    // The one success and the two failures arrive together. Reason 4 turns into 12, a reason
    // without a mapping, here 7, into 0xFFFF, and a success into 0; only the imported image's id 9
    // is queued as pending.
    answer("res_addImageList", R"({"successImageList":[{"imageId":9,"imageName":"ok.jpg"}],"failureImageList":[{"reason":4,"imageName":"big.jpg"},{"reason":7,"imageName":"odd.jpg"}]})");
    EXPECT_EQ(lib().getImportFileId("ok.jpg"), 0);
    EXPECT_EQ(lib().getImportFileId("big.jpg"), 12);
    EXPECT_EQ(lib().getImportFileId("odd.jpg"), 0xFFFF);
    EXPECT_EQ(lib().getPendingIds(), (std::vector<int32_t>{9}));
    EXPECT_EQ(lib().getLibStatus(), 1);
}

TEST_F(PeerAnswerTest, ExportStatesOperationsAndImportsStartRefreshes) {
    // A result other than 1 is stored as it came, and it doesn't close the export: the answer
    // after it can still move the state to 1.
    answer("res_exportImgLib", R"({"operationResult":255})");
    EXPECT_EQ(lib().getPackZipState(), 255);
    const std::string zip = SImageLibInfo::storageDir() + "/imageLibrary.zip";
    answer("res_exportImgLib", R"({"operationResult":1,"imgLibFilePath":")" + zip + R"("})");
    EXPECT_EQ(lib().getPackZipState(), 1);
    EXPECT_EQ(lib().getExportZipPath(), zip);
    answer("res_exportImgLib", R"({"operationResult":3})");
    EXPECT_EQ(lib().getPackZipState(), 1) << "ignored once packed";

    // Members missing from the data read as 0, as the log line shows, and even such an answer
    // starts a refresh.
    answer("res_imageOperation", "{}");
    EXPECT_TRUE(log.contains("CHostToArmFrame010100/resImageOpResult : id=0, result=0"));
    EXPECT_EQ(refreshJobs(), 1u);
    answer("res_importImgLib", R"({"operationResult":1,"backupType":1,"idMapList":[{"srcImgId":3,"destImgId":8}]})");
    EXPECT_EQ(refreshJobs(), 2u);
    EXPECT_EQ(lib().getImportResult().idTable, (std::vector<std::pair<int32_t, int32_t>>{{3, 8}}));
    // A result of the wrong type counts as a failed import, so the number of refresh jobs stays at
    // 2.
    answer("res_importImgLib", R"({"operationResult":"yes"})");
    EXPECT_TRUE(log.contains("image library import failed"));
    EXPECT_EQ(refreshJobs(), 2u);
}

TEST_F(PeerAnswerTest, ForgedMalformedAndForeignAnswersChangeNothing) {
    // The answer below is well formed and would store id 1 if it came from the peer, so the sender
    // is the only reason for its refusal.
    context.fromPeer = false;
    answer("res_imageLib", R"({"imageIdList":[1]})");
    EXPECT_TRUE(lib().getPendingIds().empty());
    EXPECT_NE(lib().getLibStatus(), 1);
    context.fromPeer = true;

    // The list goes from text that doesn't parse, through roots that are no object, to a wrong
    // command type, a missing sub-command, and lists or list entries of the wrong type. Several
    // carry id 1, which would show up among the pending ids if one of them got through.
    for (const std::string& bad : {std::string("{not json"), std::string(""), std::string("[1,2]"), std::string("null"),
                                  std::string(R"({"commandType":"Other","subCommand":"res_imageLib","data":{"imageIdList":[1]}})"),
                                  std::string(R"({"commandType":"ImageLib","data":{}})"),
                                  std::string(R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":"x"}})"),
                                  std::string(R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":[1]})"),
                                  std::string(R"({"commandType":"ImageLib","subCommand":"res_imageInfo","data":{"imageInfoList":[7,"x",null]}})")}) {
        answer(bad);
    }
    EXPECT_TRUE(lib().getPendingIds().empty());
    // A status of 1 is what accepted answers leave in the other tests, so its absence shows that
    // none of these was taken for a library answer.
    EXPECT_NE(lib().getLibStatus(), 1);
    EXPECT_TRUE(log.contains("CHostToArmFrame010100 ImageLib jsRoot command is not \"ImageLib\""));
    EXPECT_TRUE(log.contains("CHostToArmFrame010100/resImageLibInfo image vector is not array!"));
}

// The peer keeps its pictures in the storage the device gives the library:
// a directory anywhere else, or reached through a link that leaves it, is
// never stored, so no host read or import can reach it.
TEST_F(PeerAnswerTest, DirectoriesAreTakenOnlyInsideTheLibraryStorage) {
    // Two links are set up under the storage: "out" leads to a directory beside it, "in" back to a
    // directory within it. A test on the text of the path alone would treat them alike.
    const std::string storage = SImageLibInfo::storageDir();
    std::filesystem::create_directories(storage + "/thumbs");
    std::filesystem::create_directories(root.path() + "/elsewhere");
    std::filesystem::create_symlink(root.path() + "/elsewhere", storage + "/out");
    std::filesystem::create_symlink(storage + "/thumbs", storage + "/in");
    struct Case {
        std::string dir;
        bool stored;
    };
    // The last entry shares the storage's text but not its directory: a bare prefix comparison
    // would accept it, so the match has to end at a path separator. "out/deeper" doesn't exist,
    // yet is refused because the link above it already leaves.
    const Case cases[] = {
        {"/etc", false},
        {storage + "/thumbs", true},
        {storage, true},
        {storage + "/not-yet", true},  // made by the peer later; opened only then
        {storage + "/in", true},       // a link that stays inside
        {storage + "/out", false},     // a link that leaves
        {storage + "/out/deeper", false},
        {storage + "/../imageLibrary-other", false},
        {root.path(), false},
        {storage + "x", false},
    };
    for (const Case& c : cases) {
        // Emptying the record first makes a refusal visible as an empty path; otherwise the
        // directory accepted in an earlier case could remain.
        lib().clear();
        answer("res_imageLib", R"({"imageIdList":[],"originImageDirPath":")" + c.dir + R"(","thumbnailImageDirPath":")" +
                                   c.dir + R"("})");
        EXPECT_EQ(lib().getThumbnailDirPath(), c.stored ? c.dir : "") << c.dir;
        EXPECT_EQ(lib().getOriginDirPath(), c.stored ? c.dir : "") << c.dir;
    }
    EXPECT_TRUE(log.contains("CHostToArmFrame010100/resImageLibInfo: thumbnailImageDirPath \"/etc\" is not inside the "
                             "image library's storage, refused"));
}

// The file an export names is taken as the library's directories are: a
// plain name inside the library's storage, by canonical path. Anything else
// is refused as if no file had been named: the export still ends, and the
// backup goes without the library.
TEST_F(PeerAnswerTest, AnExportIsTakenOnlyFromAFileInsideTheLibraryStorage) {
    const std::string storage = SImageLibInfo::storageDir();
    std::filesystem::create_directories(storage + "/exports");
    std::filesystem::create_directories(root.path() + "/elsewhere");
    // The outside file really exists, so the refusals that lead to it can't be put down to a
    // missing file. The two accepted exports are never created here, which shows that a file need
    // not exist to be taken.
    std::ofstream(root.path() + "/elsewhere/x.zip") << "outside";
    std::filesystem::create_symlink(root.path() + "/elsewhere", storage + "/out");
    std::filesystem::create_symlink(root.path() + "/elsewhere/x.zip", storage + "/leak.zip");
    struct Case {
        std::string path;
        bool stored;
    };
    // The storage directory itself, with or without a trailing slash, names no file and is
    // refused, though it would do as a library directory. A bare file name is refused too: it is
    // not completed with the storage path.
    const Case cases[] = {
        {storage + "/imageLibrary.zip", true},
        {storage + "/exports/lib.zip", true},
        {"/data/x.zip", false},
        {"/etc/passwd", false},
        {root.path() + "/elsewhere/x.zip", false},
        {storage + "/out/x.zip", false},  // through a link that leaves
        {storage + "/leak.zip", false},   // a link to a file outside
        {storage + "/../x.zip", false},
        {storage, false},
        {storage + "/", false},
        {"imageLibrary.zip", false},
        {storage + "x/imageLibrary.zip", false},
    };
    for (const Case& c : cases) {
        // Once the state is 1, later results are ignored, so each case has to start from 0 for its
        // answer to count.
        lib().setPackZipState(0);
        lib().clearExportZipPath();
        answer("res_exportImgLib", R"({"operationResult":1,"imgLibFilePath":")" + c.path + R"("})");
        // The state reaches 1 even for a refused path, so whoever waits for the export sees it
        // end, with an empty path in place of the file.
        EXPECT_EQ(lib().getPackZipState(), 1) << c.path;
        EXPECT_EQ(lib().getExportZipPath(), c.stored ? c.path : "") << c.path;
    }
    EXPECT_TRUE(log.contains("CHostToArmFrame010100/resExportImageResult: imgLibFilePath \"/etc/passwd\" is not inside "
                             "the image library's storage, refused"));
}
