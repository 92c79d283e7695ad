// Picture decoding (PNG, JPEG, refusals), the pixel byte order, and the
// background and logo frames built from pictures.

#include <cstddef>
#include <cstdio>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "output_TestSupport.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/GroupPicturesJob.h"
#include "fpga/PictureFrames.h"
#include "fpga2_TestSupport.h"
#include "platform/ImageProcessor.h"
#include "platform/SimulatedFpga.h"
#include "support/HandedLinks.h"
#include "support/FakeCoreServices.h"
#include "support/JpegBytes.h"
#include "support/LogCapture.h"
#include "support/LoopThreadStandIn.h"
#include "support/PictureDecodes.h"
#include "support/SentFrames.h"
#include "support/TempDataRoot.h"
#include "util/Configure.h"
#include "model/DeviceModel.h"

using namespace fpga2test;
using colortest::fpgaFrame;
using colortest::header;
using colortest::hexOf;

namespace {

// One pixel as the cases write it, red first. The frames carry blue first, so an expected byte
// string reads in the reverse order of these fields.
struct SRgba {
    uint8_t r, g, b, a;
};

// A PNG of w x h whose pixel (x, y) is colour(x, y).
template <typename F>
Bytes makePng(uint32_t w, uint32_t h, F colour, bool alpha) {
    // The image must start zeroed: libpng's simplified write API expects its opaque pointer to be
    // null and its unset fields to be 0.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const SRgba c = colour(x, y);
            // Rows are packed with no padding, which is what the row stride of 0 in the write
            // calls below tells libpng. In a 2 x 1 picture without alpha, pixel (1, 0) starts at
            // byte (0 * 2 + 1) * 3 = 3.
            uint8_t* p = raw.data() + (static_cast<size_t>(y) * w + x) * channels;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            if (alpha) p[3] = c.a;
        }
    // Two passes: with no buffer the first call only reports the size needed, and the second
    // encodes into a buffer of that size. The second call also sets size to the bytes it wrote, so
    // the final resize leaves no stray bytes behind the PNG.
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, raw.data(), 0, nullptr), 0);
    Bytes out(size);
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, raw.data(), 0, nullptr), 0);
    out.resize(size);
    return out;
}

// A JPEG of one solid colour. The colour's alpha is not used, and JPEG is lossy even at quality
// 100, so callers must compare decoded colours with a tolerance.
Bytes makeJpeg(uint32_t w, uint32_t h, SRgba colour) {
    testsupport::JpegSpec spec;
    spec.r = colour.r;
    spec.g = colour.g;
    spec.b = colour.b;
    spec.quality = 100;
    spec.fullChroma = false;
    return testsupport::solidJpeg(w, h, spec);
}

// The parent directories are made first because ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the whole file is on disk when the
// function returns; a file already at the path is replaced.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Adds a temporary data root and batch numbers to the frame fixture. dir() asks a new CConfigure
// for the directory on each call, and the cases put their picture files under it.
struct PictureFrames : FrameFixture {
    testsupport::TempDataRoot root;
    CFpgaBatchNumbers batches;  // as the driver owns them
    std::string dir() const { return CConfigure().getTmpDir(); }
};

}  // namespace

TEST_F(PictureFrames, PixelsComeOutBlueGreenRed) {
    const std::string path = dir() + "/known.png";
    // Three different channel values per pixel make a swapped order visible. Pixel 0 is red 10,
    // green 20, blue 30 and must read back as 1e 14 0a; pixel 1 is 200, 100, 50 and must read back
    // as 32 64 c8.
    writeFile(path, makePng(2, 1, [](uint32_t x, uint32_t) { return x == 0 ? SRgba{10, 20, 30, 255} : SRgba{200, 100, 50, 255}; }, false));
    auto picture = CSkiaImageProcessor::create();
    ASSERT_TRUE(picture->loadImage(path));
    EXPECT_TRUE(picture->isOpaque());
    uint8_t bytes[6] = {};
    ASSERT_TRUE(picture->getPicPixels(0, 0, 2, bytes));
    EXPECT_EQ(hexOf(Bytes(bytes, bytes + 6)), "1e140a3264c8");
    // The single-pixel read packs blue into the highest of its three bytes and red into the
    // lowest: 50, 100, 200 gives 0x3264C8.
    EXPECT_EQ(picture->getPicPixel(1, 0), 0x3264C8u);

    // Reads end at the picture's edge and write nothing past it.
    testsupport::LogCapture log;
    // The picture is 2 wide and 1 high. One pixel from x = 1 ends exactly at the edge and is
    // allowed; two pixels from there would reach x = 3 and are refused, as is row 1, since the
    // only row is 0.
    uint8_t untouched[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_TRUE(picture->getPicPixels(1, 0, 1, untouched));
    EXPECT_FALSE(picture->getPicPixels(1, 0, 2, bytes + 0));
    EXPECT_FALSE(picture->getPicPixels(0, 1, 1, bytes));
    EXPECT_TRUE(log.contains("getPicPixels: Pixel coordinates are out of bounds. x1 y0 w2 h1"));
    EXPECT_EQ(picture->scaleImage(2, 1, 0), picture) << "same size: the same processor";
}

TEST_F(PictureFrames, TransparentPixelsCarryTheVisibleBit) {
    const std::string path = dir() + "/alpha.png";
    // The invisible pixel is stored as white, so the three zero bytes expected for it cannot be
    // its own colour passed through. The opaque pixel's green is 21, which is odd, so setting bit
    // 0 leaves it at 0x15.
    writeFile(path, makePng(2, 1, [](uint32_t x, uint32_t) { return x == 0 ? SRgba{255, 255, 255, 0} : SRgba{10, 21, 30, 255}; }, true));
    auto picture = CSkiaImageProcessor::create();
    ASSERT_TRUE(picture->loadImage(path));
    EXPECT_FALSE(picture->isOpaque());
    uint8_t bytes[6] = {};
    ASSERT_TRUE(picture->getPicPixelsWithAlpha(0, 0, 2, bytes));
    EXPECT_EQ(hexOf(Bytes(bytes, bytes + 6)), "0000001e150a");  // invisible, then green 21 with bit 0 set
}

TEST_F(PictureFrames, BrokenMissingForeignAndOversizedFilesAreRefused) {
    testsupport::LogCapture log;
    const Bytes png = makePng(16, 16, [](uint32_t, uint32_t) { return SRgba{1, 2, 3, 255}; }, false);
    const Bytes jpeg = makeJpeg(16, 16, {1, 2, 3, 255});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each entry fails for a different reason: data cut off halfway, for PNG and for JPEG, a
    // format that is not accepted, no bytes at all, and a well-formed PNG one pixel wider than
    // kMaxSide. The last one shows that the size limit applies even when the file itself is valid.
    const Case cases[] = {
        {"truncated.png", Bytes(png.begin(), png.begin() + png.size() / 2)},
        {"truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
        {"foreign.bmp", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty.png", Bytes{}},
        {"wide.png", makePng(CImageProcessorBase::kMaxSide + 1, 1, [](uint32_t, uint32_t) { return SRgba{0, 0, 0, 255}; }, false)},
    };
    size_t failures = 0;
    for (const Case& c : cases) {
        writeFile(dir() + "/" + c.name, c.bytes);
        // A new processor for each file, so that no result can come from a picture loaded in an
        // earlier round.
        auto picture = CSkiaImageProcessor::create();
        EXPECT_FALSE(picture->loadImage(dir() + "/" + c.name)) << c.name;
        ++failures;
    }
    EXPECT_FALSE(CSkiaImageProcessor::create()->loadImage(dir() + "/missing.png"));
    // The count must match exactly: five files from the table plus the missing one give six lines,
    // so a refusal that logs nothing or logs twice fails here.
    EXPECT_EQ(log.count("Failed to decode image loadImage:24"), failures + 1);
}

// A row wider than 440 pixels is split over several frames, and a new row starts a new frame. With
// 441 pixels and 2 rows this gives 440 + 1 for each row, four frames in all.
TEST_F(PictureFrames, RowsAreCutIn440PixelRuns) {
    auto picture = CSkiaImageProcessor::create();
    std::vector<uint32_t> pixels(441 * 2, 0xFF030201u);  // red 1, green 2, blue 3
    picture->setPixels(441, 2, pixels, true);
    auto frames = pictureDataFrames(*picture, 441, 2, 1, kPictureKindBackground, 9, false, "backgroundImageData_ex");
    ASSERT_EQ(frames.size(), 4u);
    std::vector<std::pair<int, int>> runs;  // (column, pixels)
    for (const auto& w : frames) {
        const Bytes f = fpgaFrame(w);
        // Both numbers are little-endian: bytes 46 and 47 hold the first column of the run, bytes
        // 42 and 43 its pixel count. Column 440 is sent as b8 01, that is 0xB8 + 256.
        runs.emplace_back(f[46] | f[47] << 8, f[42] | f[43] << 8);
        // A wrapper is 32 bytes of raw header, 54 bytes in front of the pixels and 3 bytes per
        // pixel. A full run takes 32 + 54 + 1320 = 1406 bytes, a run of one pixel 89.
        EXPECT_EQ(static_cast<size_t>(w->bufferSize), 32 + 54 + 3 * static_cast<size_t>(runs.back().second));
    }
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 440}, {440, 1}, {0, 440}, {440, 1}}));
    // The last frame in full: row 1, column 440, one pixel.
    EXPECT_EQ(hexOf(fpgaFrame(frames.back())),
              hexOf(hexBytes(header(1, 1, 41) + "65 01 09" + std::string(46, '0') + "0100 08 00 b801 0100 03000000 030201")));
    // Exactly 440 pixels fit in one frame; no empty second run may follow.
    EXPECT_EQ(pictureDataFrames(*picture, 440, 1, 1, 1, 9, false, "x").size(), 1u);
}

TEST_F(PictureFrames, BackgroundFromPngAndJpegFillsTheCanvas) {
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    group->ports().setCanvasSize(1920, 1080);
    SOGImageInfo image;
    image.id = 3;
    image.flag = 0;  // has its resource
    group->osd().setBackgroundImages(1, {image});
    group->osd().setCurrentBackgroundImageId(3);
    // The name ends in .jpg whatever the file holds. The loop below stores a PNG there first and
    // then a JPEG, so the decoder has to go by the content and not by the extension.
    const std::string path = dir() + "/videoProcessor/bkg/imageId3/src/srcImage.jpg";
    for (const Bytes& file : {makePng(64, 36, [](uint32_t, uint32_t) { return SRgba{200, 100, 50, 255}; }, false),
                              makeJpeg(64, 36, {200, 100, 50, 255})}) {
        writeFile(path, file);
        const auto frames = backgroundImageData_ex(model().getDeviceParam(), group);
        // The 64 x 36 picture is scaled up to the canvas. A row of 1920 pixels is four runs of 440
        // and one of 160, hence five frames for each of the 1080 rows.
        ASSERT_EQ(frames.size(), 1080u * 5);
        const Bytes first = fpgaFrame(frames.front());
        EXPECT_EQ(frames.front()->bufferSize, 1406);
        EXPECT_EQ(first[16], 0x65);
        EXPECT_EQ(first[18], 3);
        // The tolerance of 3 is there for the JPEG round, whose colours do not come back exactly.
        EXPECT_NEAR(first[54], 50, 3);  // blue first
        EXPECT_NEAR(first[55], 100, 3);
        EXPECT_NEAR(first[56], 200, 3);
        const Bytes last = fpgaFrame(frames.back());
        // The last frame is the short run of the bottom row: 1920 - 4 * 440 = 160 pixels, and row
        // 1079 because rows count from 0.
        EXPECT_EQ(last[42] | last[43] << 8, 160);
        EXPECT_EQ(last[48] | last[49] << 8, 1079);
    }
    // No resource: no data frames.
    image.flag = kOsdFlagNoResource;
    // The group was given a copy of the image, so the changed flag has to be set again. The
    // picture file is still on disk, which shows that the flag alone suppresses the data frames.
    group->osd().setBackgroundImages(1, {image});
    EXPECT_TRUE(backgroundImageData_ex(model().getDeviceParam(), group).empty());
}

TEST_F(PictureFrames, ImageLibraryNamesStayInTheirDirectory) {
    SImageLibInfo& library = basic().getImageLibInfo();
    // Names that climb out of the directory, name a subdirectory or are empty must give an empty
    // path. Entry 77 is deleted after each round, so the next name is looked up under the same id
    // without the previous entry.
    for (const char* name : {"../escape.png", "a/b.png", "..", ""}) {
        SImageLibImageInfo info;
        info.imageFileName = name;
        ASSERT_TRUE(library.addImageInfo(77, info));
        EXPECT_EQ(imageLibraryPicturePath(model().getDeviceParam(), 77), "") << name;
        library.deleteImage(77);
    }
    SImageLibImageInfo plain;
    plain.imageFileName = "plain.png";
    ASSERT_TRUE(library.addImageInfo(77, plain));
    // No file called plain.png is written here: the path is built from the directory and the name,
    // whether or not the picture exists.
    EXPECT_EQ(imageLibraryPicturePath(model().getDeviceParam(), 77), library.getOriginDirPath() + "/plain.png");
    library.deleteImage(77);
}

TEST_F(PictureFrames, LogoWithTransparencySetsItsAlphaByte) {
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    const std::string path = dir() + "/logo.png";
    // The left two columns are fully transparent and the right two opaque, so each row carries
    // both kinds of pixel.
    writeFile(path, makePng(4, 2, [](uint32_t x, uint32_t) { return SRgba{9, 9, 9, uint8_t(x < 2 ? 0 : 255)}; }, true));
    SOGOsdInfo logo;
    logo.id = 0;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.displayWidth = 4;
    logo.displayHeight = 2;
    logo.thumbnailPath = path;
    group->osd().setOsdInfos({logo});
    group->osd().setCurLogoId(0);
    const auto frames = osdLogoData_ex(model().getDeviceParam(), group);
    // The logo is shown at its own size of 4 x 2, and each row fits in one run, so there is one
    // frame per row.
    ASSERT_EQ(frames.size(), 2u);
    const Bytes f = fpgaFrame(frames.front());
    EXPECT_EQ(f[17], kPictureKindLogo);
    EXPECT_EQ(f[45], 1);
    // Pixels start at byte 54 in blue, green, red order, so the green of pixel n is byte 55 + 3n.
    // Adding 9 gives pixel 3 counted from 0, which lies in the opaque half.
    EXPECT_EQ(f[55] & 1, 0);      // first pixel invisible
    EXPECT_EQ(f[55 + 9] & 1, 1);  // third visible
}

TEST_F(PictureFrames, SyncPicksTheShownBackgroundAndTheSingleLogo) {
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    group->ports().setCanvasSize(1920, 1080);
    SOGImageInfo image;
    image.id = 2;
    image.flag = 0;
    image.shown = 1;
    group->osd().setBackgroundImages(1, {image});
    // The current ids start out different from what the lists mark as shown. The sync has to take
    // id 2 from the shown flag and id 3 from the single enabled logo, and store both in the group
    // besides returning frames.
    group->osd().setCurrentBackgroundImageId(0);
    SOGOsdInfo logo;
    logo.id = 3;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.enable = 1;
    group->osd().setOsdInfos({logo});
    std::vector<uint8_t> commands;
    for (const auto& w : syncPictureLayerParam_ex({group})) commands.push_back(fpgaFrame(w).at(16));
    EXPECT_EQ(group->osd().getCurrentBackgroundImageId(), 2);
    EXPECT_EQ(group->osd().getCurLogoId(), 3);
    // Stops the case before front() and back(), which must not be called on an empty vector.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.front(), 0x66);
    EXPECT_EQ(commands.back(), 0x66);
}

TEST_F(PictureFrames, ABackgroundWithoutItsResourceStillSendsTheBatchAndBothParameters) {
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    group->ports().setCanvasSize(16, 2);
    group->layers().clearOGLayers();
    SOGImageInfo image;
    image.id = 1;  // no resource (the default flag)
    group->osd().setBackgroundImages(1, {image});
    group->osd().setCurrentBackgroundImageId(1);
    sent.only({"setBatchStart_ex", "backgroundImageParam_ex", "backgroundImageData_ex", "setBatchEnd_ex"});
    CPictureFrames none;
    // The pictures are cut before the send, which is then handed the finished frames. Here the
    // image has no resource, so the set brings no data frames and only the batch and the
    // parameters go out.
    none.cutAll(backgroundImageCuts(model().getDeviceParam(), {group}));
    sendBackgroundImage(fpgatest::router(), batches, scalerParts(model()), {group}, 1, &none);
    std::vector<std::string> names;
    std::vector<int> loads;
    for (const auto& w : got(4)) {
        names.push_back(w->debug);
        // Both parameter frames have the same label, so byte 18 is what tells them apart: 1 in the
        // first and 0 in the second.
        if (w->debug == "backgroundImageParam_ex") loads.push_back(fpgaFrame(w).at(18));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"setBatchStart_ex", "backgroundImageParam_ex", "backgroundImageParam_ex",
                                               "setBatchEnd_ex"}));
    EXPECT_EQ(loads, (std::vector<int>{1, 0}));

    // With its picture: the data rows come between the two parameter frames.
    image.flag = 0;
    group->osd().setBackgroundImages(1, {image});
    writeFile(dir() + "/videoProcessor/bkg/imageId1/src/srcImage.jpg",
              makePng(4, 4, [](uint32_t, uint32_t) { return SRgba{1, 2, 3, 255}; }, false));
    // A new set is cut now that the flag and the file are in place, as the earlier one was made
    // without the picture. The 16 x 2 canvas needs one run per row, so two data frames join the
    // four others and make six.
    CPictureFrames ahead;
    ahead.cutAll(backgroundImageCuts(model().getDeviceParam(), {group}));
    sendBackgroundImage(fpgatest::router(), batches, scalerParts(model()), {group}, 1, &ahead);
    names.clear();
    for (const auto& w : got(6)) names.push_back(w->debug);
    EXPECT_EQ(names, (std::vector<std::string>{"setBatchStart_ex", "backgroundImageParam_ex", "backgroundImageData_ex",
                                               "backgroundImageData_ex", "backgroundImageParam_ex", "setBatchEnd_ex"}));
}

// The logo's fast frame through the send path into the simulated FPGA's
// capture, in order: batch start, parameters, pixels, parameters, batch end.
TEST_F(PictureFrames, LogoFastFrameLandsInTheCaptureInOrder) {
    platform::SimulatedFpga fpga;
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    const std::string path = dir() + "/logo.png";
    writeFile(path, makePng(2, 1, [](uint32_t, uint32_t) { return SRgba{10, 20, 30, 255}; }, false));
    SOGOsdInfo logo;
    logo.id = 0;
    logo.type = EOGOsdType_Logo;
    logo.flag = 0;
    logo.displayWidth = 2;
    logo.displayHeight = 1;
    logo.thumbnailPath = path;
    group->osd().setOsdInfos({logo});
    group->osd().setCurLogoId(0);
    const std::set<std::string> labels{"setBatchStart_ex", "osdLogoParam_ex", "osdLogoData_ex", "setBatchEnd_ex"};
    sent.only(labels);
    fpgatest::outputManager().setSender([&](const FrameWrapperPtr& f) {
        // The FPGA gets the frame before the recorder does, so a frame counted in sent has already
        // been received by the simulation. The label filter keeps other traffic out of the
        // capture.
        if (labels.count(f->debug)) fpga.receiveFromService(f->data, f->bufferSize);
        sent.add(f);
    });
    CPictureFrames ahead;
    ahead.cutAll(osdLogoCuts(model().getDeviceParam(), {group}));
    sendOsdLogo(fpgatest::router(), batches, model().getDeviceParam(), model().outputGroupList(), {group}, 1, 0,
                &ahead);
    ASSERT_EQ(got(5).size(), 5u);
    std::ifstream capture(platform::SimulatedFpga::capturePath());
    std::vector<int> commands;
    std::string line;
    while (std::getline(capture, line)) {
        // The frame is the last space-separated field of a capture line, written in hex.
        const size_t hex = line.rfind(' ');
        ASSERT_NE(hex, std::string::npos);
        const Bytes wire = hexBytes(line.substr(hex + 1));
        // The command is read at byte 48, that is 32 bytes of raw header plus offset 16, so the
        // line must hold at least 49 bytes.
        ASSERT_GT(wire.size(), 48u);
        commands.push_back(wire[32 + 16]);
        if (wire[32 + 16] == 0x65) {
            // The pixels follow at 32 + 54 = 86. The logo is opaque, so its even green of 20 stays
            // 0x14 and bit 0 is not set, unlike in a picture with transparency.
            EXPECT_EQ(hexOf(Bytes(wire.begin() + 32 + 54, wire.end())), "1e140a1e140a");
        }
    }
    EXPECT_EQ(commands, (std::vector<int>{0x48, 0x66, 0x65, 0x66, 0x49}));
}

// At start-up the first group's present pictures are loaded one by one with
// every group pointing at each; then each group with its master switch on
// shows its own shown picture. Solid colours and missing pictures load
// nothing.
TEST_F(PictureFrames, StoredBackgroundsAreLoadedThenEachGroupShowsItsOwn) {
    CInlineLoopDoor loop;  // the test's thread owns the model
    COutputGroup* first = model().addOutputGroup(0, 1, 1);
    COutputGroup* second = model().addOutputGroup(1, 1, 1);
    COutputGroup* switchedOff = model().addOutputGroup(2, 1, 1);
    // A small canvas keeps the cutting cheap: two rows of one run each.
    for (COutputGroup* g : {first, second, switchedOff}) g->ports().setCanvasSize(16, 2);
    auto picture = [](uint8_t id, uint8_t flag, uint8_t type, uint8_t shown) {
        SOGImageInfo image;
        image.id = id;
        image.flag = flag;
        image.type = type;
        image.shown = shown;
        return image;
    };
    first->osd().setBackgroundImages(1, {picture(3, 0, EOGImageType_Picture, 0),
                                   picture(4, kOsdFlagNoResource, EOGImageType_Picture, 0),
                                   picture(5, 0, EOGImageType_Color, 0)});
    second->osd().setBackgroundImages(1, {picture(7, 0, EOGImageType_Picture, 1)});
    // The first argument is the master switch, off for this group. Its picture 8 is marked as
    // shown but must not be picked, so the group stays on picture 3, the last one all groups were
    // pointed at.
    switchedOff->osd().setBackgroundImages(0, {picture(8, 0, EOGImageType_Picture, 1)});
    writeFile(dir() + "/videoProcessor/bkg/imageId3/src/srcImage.jpg",
              makePng(4, 4, [](uint32_t, uint32_t) { return SRgba{1, 2, 3, 255}; }, false));
    sent.only({"setBatchStart_ex"});
    // The loop (a thread of its own here) only sends: picture 3 is decoded
    // and cut on the calling thread.
    testsupport::PictureDecodes decodes;
    {
        testsupport::LoopThreadStandIn loopThread;
        sendStoredBackgroundImages(fpgatest::router(), batches, scalerParts(model()), loop);
    }
    // The list holds one entry, the test's own thread: picture 3 is decoded once although three
    // groups use it, and the loop's thread decodes nothing.
    EXPECT_EQ(decodes.threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
    // A batch start per group: the parameters (3), picture 3 loaded (3), the
    // second group's shown picture (1).
    EXPECT_EQ(got(7).size(), 7u);
    EXPECT_EQ(first->osd().getCurrentBackgroundImageId(), 3);
    EXPECT_EQ(second->osd().getCurrentBackgroundImageId(), 7);
    EXPECT_EQ(switchedOff->osd().getCurrentBackgroundImageId(), 3);
    carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
    // With no groups left there is nothing to load or show, so not even a batch start goes out.
    sendStoredBackgroundImages(fpgatest::router(), batches, scalerParts(model()), loop);
    EXPECT_TRUE(got(0).empty());
}

// Parameter blocks 71 and 38 reach the driver on the loop: their pictures
// are handed to a job of the worker pool, and nothing is decoded where the
// driver runs, whatever the picture (a 1920 x 1080 background here).
TEST_F(PictureFrames, BlocksSeventyOneAndThirtyEightHandTheirPicturesToAJob) {
    testsupport::FakeCoreServices core;
    // The driver queues its jobs through the pool it was handed, here `core`.
    CInlineLoopDoor loop;
    auto links = testsupport::withHandedLinksOnModel<CFpgaParamLink::SLinks>({.core = &core}, model(), loop);
    // Frames the job sends are then kept in core.outputFrames, where the end of the case counts
    // them.
    links.output = &core;  // and sends the frames its jobs build there
    CFpgaParamLink driver{links};
    COutputGroup* group = model().addOutputGroup(0, 1, 1);
    group->ports().setCanvasSize(1920, 1080);
    SOGImageInfo image;
    image.id = 3;
    image.flag = 0;
    group->osd().setBackgroundImages(1, {image});
    group->osd().setCurrentBackgroundImageId(3);
    writeFile(dir() + "/videoProcessor/bkg/imageId3/src/srcImage.jpg",
              makePng(1920, 1080, [](uint32_t, uint32_t) { return SRgba{9, 8, 7, 255}; }, false));
    testsupport::PictureDecodes decodes;
    driver.write(SFpgaParamWrite{{EFpgaParamBlock::BackgroundImage, EFpgaParamBlock::LogoImage}, {0}, 0});
    EXPECT_TRUE(decodes.threads().empty()) << "decoded where the driver runs";
    // The fake pool only stores the jobs, so they can be inspected first and run later at a chosen
    // moment.
    ASSERT_EQ(core.jobs.size(), 2u);
    // In the driver's order: the logo's row runs before the background's.
    auto* logo = dynamic_cast<CGroupPicturesJob*>(core.jobs[0].get());
    auto* background = dynamic_cast<CGroupPicturesJob*>(core.jobs[1].get());
    ASSERT_TRUE(background != nullptr && logo != nullptr);
    EXPECT_TRUE(background->background() && !background->logo());
    EXPECT_TRUE(logo->logo() && !logo->background());
    EXPECT_EQ(background->groups(), std::vector<uint8_t>{0});

    // The job cuts the picture on its own thread and sends it.
    CInlineLoopDoor door;
    // Run on a separate thread, as a worker would do it. The join comes before any check, so the
    // recorded decodes and frames are complete; the job itself still belongs to core.jobs.
    std::thread([background, &door] { background->run(door); }).join();
    EXPECT_EQ(decodes.threads().size(), 1u);
    size_t data = 0;
    for (const auto& out : core.outputFrames) {
        for (const auto& f : testsupport::sentWrappers(out)) data += f->debug == "backgroundImageData_ex" ? 1 : 0;
    }
    // The picture has the size of the canvas: 1080 rows of five runs. The logo job is not run, so
    // its frames cannot add to the output.
    EXPECT_EQ(data, 1080u * 5);
}
