// OSD items, subtitles and background images: the refusals, measuring
// before anything is stored, the picture jobs with the busy kinds they keep,
// and the double-canvas copies.

#include <cstring>

#include "commands/screen_TestSupport.h"
#include "media/BackgroundImageHandle.h"
#include "media/OsdHandle.h"
#include "model/state/BasicData.h"
#include "model/state/ImageLibInfo.h"
#include "params/save/SaveRequest.h"
#include "support/LogCapture.h"
#include "support/HandedLinks.h"

using namespace screentest;

namespace {

// A horizontal subtitle item for group 0, id 0: "Hello" in face "Sans", 50 %
// of a 1920 x 200 display.
struct SubtitlePayload {
    // The size is the end of the last field: the name starts at byte 1156 and takes 32 bytes, so
    // 1156 + 32 = 1188. Everything the constructor leaves alone is zero, and that is what makes
    // this group 0, id 0.
    std::vector<uint8_t> p = std::vector<uint8_t>(1188, 0);
    SubtitlePayload() {
        p[4] = 1;  // enable (measuring only)
        std::memcpy(&p[6], "Sans", 4);
        // Bytes 70 and 71 hold the font size in percent, directly behind the 64-byte face name at
        // 6. With a height of 200 the text is 100 pixels high.
        put16(p, 70, 50);
        std::memcpy(&p[100], "Hello", 5);
        width(1920).height(200);
        std::memcpy(&p[1156], "Title", 5);
    }
    SubtitlePayload& group(uint8_t g) { return p[0] = g, *this; }
    // The setters hand back the object itself through the comma operator, so calls can be chained
    // on a temporary. Such a chain must be copied within the same full expression, as the case
    // tables below do, because the reference dies with the temporary.
    SubtitlePayload& width(uint16_t w) { return put16(p, 1144, w), *this; }
    SubtitlePayload& height(uint16_t h) { return put16(p, 1146, h), *this; }
    SubtitlePayload& vertical() { return p[88] |= 1, *this; }
    SubtitlePayload& content(const std::string& text) {
        // The whole field is wiped first because the constructor already wrote "Hello" there; a
        // shorter text such as "Hi" would otherwise read back as "Hillo".
        std::memset(&p[100], 0, 1024);
        // The cap keeps a long text from running past byte 1123 into the fields behind it. A text
        // of 1024 characters or more leaves the field without a terminator.
        std::memcpy(&p[100], text.data(), std::min<size_t>(text.size(), 1024));
        return *this;
    }
};

}  // namespace

// Runs a table of commands against one model. A row may mark one kind of work busy, then sends its
// payload and compares the status, where 13 means busy, 10 means the group or a fitting item was
// not found, and -1 means silence.
TEST_F(ScreenCommandTest, TheRefusalsOfTheOsdAndImageCommandsComeInTheirOrder) {
    doubleCanvas();
    const std::vector<uint8_t> text = SubtitlePayload().p;
    // The display size command carries its sides low byte first from byte 5: 0x0200 is a width of
    // 512 and 0x0100 a height of 256.
    const std::vector<uint8_t> small = {0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x01};
    // Group 0, item 6, type 1, with library picture 7 named from byte 8.
    const std::vector<uint8_t> logo = {0, 6, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    const std::vector<uint8_t> picture = {0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    std::vector<uint8_t> missingText = text;
    // Byte 0 is the group, and group 9 does not exist here, so this payload differs from the good
    // one in nothing but the lookup.
    missingText[0] = 9;
    struct Case {
        const char* what;
        uint32_t number;
        std::vector<uint8_t> payload;
        int32_t busy;  // kind set before, -1 none
        int status;    // -1: no answer
    };
    // Rows that are both busy and without a group pin the order of the two checks. The subtitle
    // commands and the clearing answer 10 there, so they look up the group first; the logo and
    // background pictures answer 13, so their busy check comes first.
    const Case cases[] = {
        {"text check, subtitle job", 0x103001, text, EDeviceWorkStatus_SubtitleOsd, 13},
        {"text check, missing group", 0x103001, missingText, EDeviceWorkStatus_SubtitleOsd, 10},
        {"text check passes silently", 0x103001, text, -1, -1},
        {"text check, logo load is no gate", 0x103001, text, EDeviceWorkStatus_LogoOsd, -1},
        {"new subtitle, subtitle job", 0x103002, text, EDeviceWorkStatus_SubtitleOsd, 13},
        {"new subtitle, missing group", 0x103002, missingText, EDeviceWorkStatus_SubtitleOsd, 10},
        {"new subtitle while upgrading", 0x103002, text, EDeviceWorkStatus_FwUpgrade, 0},
        {"display size, subtitle job", 0x103005, small, EDeviceWorkStatus_SubtitleOsd, 13},
        {"set subtitle, subtitle job", 0x10300c, text, EDeviceWorkStatus_SubtitleOsd, 13},
        {"set subtitle, missing group", 0x10300c, missingText, EDeviceWorkStatus_SubtitleOsd, 10},
        {"measuring has no gate", 0x10300d, missingText, EDeviceWorkStatus_SubtitleOsd, 0},
        {"name, missing group", 0x103003, {9, 0}, -1, 10},
        {"clear resource, logo load", 0x103020, {0, 0, 0}, EDeviceWorkStatus_LogoOsd, 13},
        {"clear resource, subtitle job", 0x103020, {0, 6, 1}, EDeviceWorkStatus_SubtitleOsd, 13},
        {"clear resource, missing group", 0x103020, {9, 0, 0}, EDeviceWorkStatus_LogoOsd, 10},
        {"logo picture, busy before the lookup", 0x103021, {9, 6, 1}, EDeviceWorkStatus_LogoOsd, 13},
        {"logo picture, missing group", 0x103021, {9, 6, 1}, -1, 10},
        {"logo picture for a text item", 0x103021, {0, 0, 0}, -1, 10},
        {"logo picture, a subtitle job is no gate", 0x103021, logo, EDeviceWorkStatus_SubtitleOsd, 0},
        {"background picture, busy before the lookup", 0x104010, {9, 0}, EDeviceWorkStatus_BkgImage, 13},
        {"background picture, missing group", 0x104010, {9, 0}, -1, 10},
        {"clear image, missing group", 0x104008, {9, 0}, -1, 10},
        {"scroll, missing group: silence", 0x103008, {9, 0}, -1, -1},
        {"opacity, missing group: silence", 0x103010, {9, 0}, -1, -1},
        {"new image, missing group: silence", 0x10400e, {9, 0}, -1, -1},
        {"logged only", 0x103004, {0, 0}, -1, -1},
        {"logged only", 0x10400d, {0, 0}, -1, -1},
        {"stub", 0x103009, {0, 0}, -1, -1},
        {"stub", 0x104104, {0, 0}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one model, so a kind left from one row would gate the next. The logo load
        // marked for "busy before the lookup" would turn the 10 expected by the following row into
        // 13.
        clearBusyKinds(model());
        if (c.busy >= 0) model().setDeviceWorkStatus(c.busy, true);
        const auto got = send(c.number, c.payload);
        if (c.status < 0) {
            EXPECT_TRUE(got.empty());
        } else {
            // An assertion rather than an expectation, because the next line reads the first
            // element, which an empty result does not have.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(statusOf(got[0]), c.status);
        }
        // Refused and silent commands may leave answer and save lines but no busy kind, job,
        // upload or hardware write. Rows with status 0 are left out because an accepted command
        // may do more: the logo picture posts a job. The rfind call with position 0 is a prefix
        // test.
        if (c.status != 0) {
            for (const std::string& line : lines()) {
                EXPECT_TRUE(line.rfind("answer", 0) == 0 || line.rfind("save", 0) == 0) << line;
            }
        }
    }
    // Only the accepted logo picture posted a job.
    EXPECT_EQ(context.jobs.size(), 1u);
}

// A horizontal text is checked on its height and a vertical one on its width. The third row shows
// that the other side is ignored: 200 x 63 is accepted once the item is vertical.
TEST_F(ScreenCommandTest, ADisplaySideBelowTheMinimumIsRefusedOnTheSideTheFontScalesOn) {
    doubleCanvas();
    struct Case {
        const char* what;
        SubtitlePayload item;
        int status;
    };
    const Case cases[] = {
        {"horizontal, height 63", SubtitlePayload().height(63), 15},
        {"vertical, width 63", SubtitlePayload().vertical().width(63).height(1000), 15},
        {"vertical, height 63 does not matter", SubtitlePayload().vertical().width(200).height(63), 0},
    };
    for (const Case& c : cases) {
        // New subtitle, set subtitle and measuring have to agree on the rule, so each shape goes
        // through the three of them.
        for (uint32_t number : {0x103002u, 0x10300cu, 0x10300du}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(number));
            clearBusyKinds(model());
            const auto got = send(number, c.item.p);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(statusOf(got[0]), c.status);
        }
    }
    // A stored vertical item takes its minimum on the width, whatever the height.
    SOGOsdInfo item;
    // The item is read, changed and stored as a whole, so the vertical flag is the one thing that
    // differs from what the canvas held.
    group(0).osd().getOsdInfo(0, item);
    item.textParam.textPictureEffectFlag = 1;
    group(0).osd().setOsdInfo(0, item);
    // An accepted subtitle in the loop above can leave its busy kind set, and the display size
    // command would then answer 13 before looking at the sides.
    clearBusyKinds(model());
    // Width 63 with height 0xFFFF breaks both limits at once. The answer is 15 and not 12, so the
    // minimum is checked before the maximum.
    const auto narrow = send(0x103005, {0, 0, 0, 0, 0, 63, 0, 0xFF, 0xFF});
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(statusOf(narrow[0]), 15);
    // Width 0xFFF0 is 65520, just over the maximum. Height 0x0010 is only 16, yet gives no 15,
    // because the item is vertical.
    const auto wide = send(0x103005, {0, 0, 0, 0, 0, 0xF0, 0xFF, 0x10, 0});
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(statusOf(wide[0]), 12) << "a side above 65500";
}

// Measuring reports the size even when it refuses the text, while setting the same text must leave
// the item as it was. The figures follow from the test's measuring: a character is three quarters
// of the font height wide, so at 100 % of 60000 it takes 45000 pixels.
TEST_F(ScreenCommandTest, ATextBeyondTheDrawingLimitIsMeasuredTrulyAndNeverStored) {
    doubleCanvas();
    // A lambda called on the spot lets the snapshot be const although getOsdInfo fills an output
    // argument.
    const SOGOsdInfo before = [this] {
        SOGOsdInfo i;
        group(0).osd().getOsdInfo(0, i);
        return i;
    }();
    SubtitlePayload huge;
    // 1000 characters stay below the 1024 of the field, so the text is refused for its drawn size
    // and not cut short on the way in.
    huge.height(60000).content(std::string(1000, 'W'));
    put16(huge.p, 70, 100);
    testsupport::LogCapture log;
    const auto measured = send(0x10300d, huge.p);
    ASSERT_EQ(measured.size(), 1u);
    const std::vector<uint8_t>& a = measured[0];
    EXPECT_EQ(statusOf(a), 12);
    // The width field has 16 bits and the true width is 45000000, so the field is held at its
    // maximum. Plain truncation would have given 42304, which looks like a valid width.
    EXPECT_EQ(a[24], 0xFF);
    EXPECT_EQ(a[25], 0xFF);
    // The rate is 32 bits, low byte first. The top byte is widened before the shift because
    // shifting an int of 128 or more by 24 overflows a signed value.
    const uint32_t rate = a[28] | a[29] << 8 | a[30] << 16 | uint32_t{a[31]} << 24;
    EXPECT_GE(rate, 10000u);
    // 1000 characters of 45000 pixels: the log shows the width as measured.
    EXPECT_TRUE(log.contains("SRealTimeCalOGSubtitle: width=45000000, height=60000"));

    // Unlike measuring, this command could store the item. Comparing the whole item and finding
    // the answer as the sole effect shows that the refusal comes before storing, the busy kind and
    // the job.
    const auto set = send(0x10300c, huge.p);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(statusOf(set[0]), 12);
    SOGOsdInfo after;
    group(0).osd().getOsdInfo(0, after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(lines(), EffectLines{"answer 12"});

    // Within the sides but beyond the pixel count: measured 12 with its rate.
    SubtitlePayload wide;
    // Twenty characters of 750 pixels make 15000 x 1000. Both sides are under 65500, but the area
    // is 15 million pixels, so here the area alone causes the 12.
    wide.height(1000).content(std::string(20, 'W'));
    put16(wide.p, 70, 100);
    const auto area = send(0x10300d, wide.p);
    ASSERT_EQ(area.size(), 1u);
    EXPECT_EQ(statusOf(area[0]), 12);
    EXPECT_EQ(area[0][24] | area[0][25] << 8, 15000);
    EXPECT_EQ(area[0][28] | area[0][29] << 8, 15000);  // 15000 x 1000 / 1000
}

// Follows one subtitle through its life: stored in both canvases, refused while its job is
// pending, unchanged after the job ends, and released when no job can be queued.
TEST_F(ScreenCommandTest, ASetSubtitlePostsOneJobAndWritesAlphaForBothCanvases) {
    doubleCanvas();
    SubtitlePayload item;
    // The length is given because the literal contains zero bytes that would end a string copy.
    // The values are 16 and 32, so the zero displayX checked below cannot be a coincidence.
    std::memcpy(&item.p[1140], "\x10\x00\x20\x00", 4);  // x and y: never taken
    auto got = send(0x10300c, item.p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 0);
    // The busy kind goes on before the job is handed over, so a second command cannot slip in
    // between, and the answer comes last. One hardware write covers both groups.
    EXPECT_EQ(lines(), (EffectLines{"busy 5 on", "job 10", "fpga ids 24 groups 0,1", "answer 0"}));
    ASSERT_EQ(context.jobs.size(), 1u);
    // The pointer only borrows the job, which context.jobs keeps owning; that entry must stay in
    // place until run() below has returned.
    auto* job = dynamic_cast<COsdHandle*>(context.jobs[0].get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->operation(), COsdHandle::kOpRedraw);
    EXPECT_EQ(job->requestId(), 0x1234);
    // The command named group 0 alone; group 1 holds the same item because it is the linked
    // canvas.
    for (uint8_t g : {0, 1}) {
        SOGOsdInfo stored;
        group(g).osd().getOsdInfo(0, stored);
        EXPECT_EQ(stored.textParam.content, "Hello");
        EXPECT_EQ(stored.name, "Title");
        EXPECT_EQ(stored.displayHeight, 200);
        EXPECT_EQ(stored.enable, 0) << "enable is the item's own";
        EXPECT_EQ(stored.displayX, 0);
        EXPECT_TRUE(stored.hasResource());
    }

    got = send(0x10300c, item.p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 13) << "the job has not ended";
    // The job clears its kind when it ends, and the same item changes nothing.
    // (It ends here without drawing, which would change the item's sizes.)
    job->setFailThreadStart(true);
    // The links have to be in place before run(), which is called directly here, so the busy kind
    // can be checked as soon as it returns.
    job->setLinks(ogtest::sendingTo(
        testsupport::withHandedLinksOnModel<SMediaLinks>({.core = &core, .protocol = &protocol}, model(), jobLoop), core));
    job->run();
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_SubtitleOsd));
    got = send(0x10300c, item.p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 0);
    EXPECT_EQ(lines(), EffectLines{"answer 0"});

    // A job the pool does not take leaves nothing busy.
    context.acceptJobs = false;
    send(0x10300c, item.content("Other").p);
    EXPECT_EQ(lines(), (EffectLines{"busy 5 on", "job 10", "busy 5 off", "fpga ids 24 groups 0,1", "answer 0"}));
}

// Fields filled to the brim have no terminator, so the reader must stop at the field length.
// Behind the face name lies the font size 50, which is the character '2' and would be appended;
// behind the item name the frame ends.
TEST_F(ScreenCommandTest, TextFieldsAreReadWithinTheirFields) {
    doubleCanvas();
    SubtitlePayload item;
    std::memset(&item.p[6], 'F', 64);      // a face name filling its field
    std::memset(&item.p[1156], 'N', 32);  // a name filling its field, the last bytes of the frame
    send(0x10300c, item.p);
    SOGOsdInfo stored;
    group(0).osd().getOsdInfo(0, stored);
    EXPECT_EQ(stored.textParam.faceName, std::string(64, 'F'));
    EXPECT_EQ(stored.name, std::string(32, 'N'));
    // Setting the item measured it exactly once, with the content taken from the frame.
    ASSERT_EQ(context.measured.size(), 1u);
    EXPECT_EQ(context.measured[0].textParam.content, "Hello");

    // Five header bytes and a 32-byte name make 37. Byte 1 selects item 1, so the item set above
    // is not the one renamed.
    std::vector<uint8_t> rename(37, 0);
    std::memset(&rename[5], 'R', 32);
    rename[1] = 1;
    send(0x103003, rename);
    group(0).osd().getOsdInfo(1, stored);
    EXPECT_EQ(stored.name, std::string(32, 'R'));
}

TEST_F(ScreenCommandTest, OsdItemChangesReachThePartnerFirstAndTheirOwnCodes) {
    doubleCanvas();
    std::vector<uint8_t> rename(37, 0);
    std::memcpy(&rename[5], "News", 4);
    // Group 1, the partner, is saved and uploaded before group 0, which the command addressed.
    // Sending the same name again has no effect at all.
    send(0x103003, rename);
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 1", "upload scene 1 59 #0", "save output boards",
                              "save group 0", "upload scene 0 59 #0"}));
    send(0x103003, rename);
    EXPECT_TRUE(lines().empty());

    // Scroll of a disabled item: direction 5 stored as 1, uploaded, nothing written.
    send(0x103008, {0, 0, 0, 0, 0, 1, 5, 10, 0, 0, 0});
    SOGOsdInfo item;
    group(0).osd().getOsdInfo(0, item);
    EXPECT_EQ(item.textDirection, 1);
    EXPECT_EQ(group(0).osd().getCurSubtitleId(), 0);
    for (const std::string& line : lines()) EXPECT_EQ(line.find("fpga"), std::string::npos) << line;
    EXPECT_EQ(lines().back(), "upload scene 0 59 #0");

    // Type 2 stores nothing that has a block: position lock saves only.
    send(0x10300b, {0, 6, 2, 0, 0, 1});
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0"}));
    // The upload code follows the item's type: type 1 goes out as block 66 with item 6, whereas
    // the type 0 items above use block 59 with item 0.
    send(0x10300b, {0, 6, 1, 0, 0, 0});
    EXPECT_EQ(lines().back(), "upload scene 0 66 #6");
    // Opacity adds a hardware write to the save and upload, and stays within the addressed group:
    // nothing is saved or uploaded for group 1.
    send(0x103010, {0, 6, 1, 0, 0, 128});
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload scene 0 66 #6", "fpga ids 24 groups 0"}));

    // In bypass only the scroll skips its copy to the linked canvas.
    model().getDeviceParam().setDeviceMode(1);
    send(0x103008, {0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0});
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload scene 0 59 #0"}));
    // The name becomes "Oews", since an unchanged one would have no effect. The third effect is
    // the partner's upload, as in the first rename, so bypass does not stop this copy.
    rename[5] = 'O';
    send(0x103003, rename);
    EXPECT_EQ(lines().at(2), "upload scene 1 59 #0");
}

TEST_F(ScreenCommandTest, ClearingAnItemResetsItInBothCanvasesAndWritesOnlyWhereItWasShown) {
    doubleCanvas();
    // The item is shown in group 0 only but cites a picture in both canvases. That separates the
    // two effects: one canvas needs a hardware write, both need the reset.
    group(0).osd().setOsdEnable(6, 1);
    group(0).osd().setOsdCitedId(6, 4);
    group(1).osd().setOsdCitedId(6, 4);
    // The shown item is first taken off the screen and that state saved and uploaded; then the
    // item is reset, in group 0 and after it in group 1.
    send(0x103020, {0, 6, 1});
    EXPECT_EQ(lines(), (EffectLines{"fpga ids 37 groups 0", "save output boards", "save group 0", "upload group 0 54",
                              "save output boards", "save group 0", "upload scene 0 66 #6", "save output boards",
                              "save group 1", "upload scene 1 66 #6"}));
    SOGOsdInfo item;
    group(1).osd().getOsdInfo(6, item);
    // The reset drops the picture but keeps the kind of item: it is still a logo.
    EXPECT_FALSE(item.hasResource());
    EXPECT_EQ(item.type, EOGOsdType_Logo);
}

// The command posts the job with the citation; the job cites it (and sizes
// it) only once the picture is cut. A picture the library lacks is never
// cut: the item keeps what it cited, and the next command posts again.
TEST_F(ScreenCommandTest, ALogoPictureIsCitedByItsJobOnlyOnceCut) {
    doubleCanvas();
    SImageLibInfo& library = model().getDeviceParam().getImageLibInfo();
    SImageLibImageInfo picture;
    // The rest of the test needs picture 7 to be missing, because that is what makes the job fail.
    const bool known = library.getImageInfo(7, picture);
    ASSERT_FALSE(known) << "a fresh library";
    const std::vector<uint8_t> logo = {0, 6, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0};
    auto got = send(0x103021, logo);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 0);
    EXPECT_EQ(lines(), (EffectLines{"busy 18 on", "job 10", "answer 0"}));
    auto* job = dynamic_cast<COsdHandle*>(context.jobs.at(0).get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->operation(), COsdHandle::kOpLoadLogo);
    EXPECT_EQ(job->busyKind(), EDeviceWorkStatus_LogoOsd);
    // An empty pause lets run() go through without waiting in real time.
    job->setProgressPause([](std::chrono::milliseconds) {});
    // The same checks are made twice around one run: pass 0 looks at both canvases and then runs
    // the job, pass 1 looks again after it has failed.
    for (int step = 0; step < 2; ++step) {
        for (uint8_t g : {0, 1}) {
            SOGOsdInfo item;
            group(g).osd().getOsdInfo(6, item);
            EXPECT_NE(item.citedId, 7) << (step == 0 ? "not before its picture is cut" : "its picture never loaded");
            EXPECT_EQ(item.displayWidth, 0);
        }
        if (step == 0) {
            job->setLinks(ogtest::sendingTo(
                testsupport::withHandedLinksOnModel<SMediaLinks>({.core = &core, .protocol = &protocol}, model(),
                                                                 jobLoop),
                core));
            job->run();
        }
    }
    EXPECT_EQ(job->failure(), COsdHandle::kResultPictureUnreadable);
    // Accepted again for two reasons: the failed job released its busy kind, and the item still
    // does not cite picture 7.
    got = send(0x103021, logo);
    EXPECT_EQ(lines(), (EffectLines{"busy 18 on", "job 10", "answer 0"})) << "still to be loaded";
}

// One command serves both uses: byte 2 is 0 to create and 1 to recolour the image in byte 1. Bytes
// 5 to 7 are red, green and blue, and the name starts at byte 8.
TEST_F(ScreenCommandTest, SolidColourImagesAreCreatedWithTheFirstFreeIdAndRecolouredInBothCanvases) {
    doubleCanvas();
    for (uint8_t g : {0, 1}) group(g).osd().resetBackgroundImages();  // ids 0 to 7, as on a fresh device
    std::vector<uint8_t> create(40, 0);
    create[5] = 0xFF;
    std::memcpy(&create[8], "Red", 3);
    testsupport::LogCapture log;
    auto got = send(0x10400e, create);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 12) << "ids 0 to 7 are taken";
    EXPECT_TRUE(log.contains("create new background image id failed!"));

    // Free id 2 in both canvases by rebuilding their lists with ids 0, 1 and 3.
    for (uint8_t g : {0, 1}) {
        std::vector<SOGImageInfo> images;
        // The gap is in the middle on purpose: the first free id is 2, while counting on from the
        // highest would give 4.
        for (uint8_t id : {0, 1, 3}) {
            SOGImageInfo image;
            image.id = id;
            images.push_back(image);
        }
        group(g).osd().setBackgroundImages(1, images);
    }
    got = send(0x10400e, create);
    EXPECT_TRUE(got.empty()) << "the host learns the id from the upload";
    EXPECT_EQ(lines(), (EffectLines{"save output boards", "save group 0", "upload items 0/1 ids 2 51,60",
                              "save output boards", "save group 1", "upload items 1/1 ids 2 51,60"}));
    SOGImageInfo image;
    ASSERT_TRUE(group(1).osd().getBackgroundImage(2, image));
    EXPECT_EQ(image.name, "Red");
    EXPECT_EQ(image.type, EOGImageType_Color);
    EXPECT_TRUE(image.hasResource());
    for (uint8_t g : {0, 1}) {
        // The entry as it is uploaded must agree with the stored image: the type at byte 2 and the
        // colour at bytes 301 to 303, hence the size check before the iterators.
        const std::vector<uint8_t> entry = imageEntry(g, 2);
        ASSERT_GE(entry.size(), 304u);
        EXPECT_EQ(entry[2], EOGImageType_Color);
        EXPECT_EQ((std::vector<uint8_t>(entry.begin() + 301, entry.begin() + 304)), (std::vector<uint8_t>{0xFF, 0, 0}));
    }

    // Recolour a library picture of group 0 green: it becomes a colour.
    group(0).osd().setBackgroundImageCitedId(1, 9);
    std::vector<uint8_t> recolour(40, 0);
    recolour[1] = 1;
    recolour[2] = 1;
    recolour[6] = 0xFF;
    send(0x10400e, recolour);
    ASSERT_TRUE(group(0).osd().getBackgroundImage(1, image));
    EXPECT_EQ(image.citedId, 0);
    EXPECT_EQ(image.g, 0xFF);
    EXPECT_EQ(lines().back(), "upload items 1/1 ids 1 60");
    send(0x10400e, recolour);
    EXPECT_TRUE(lines().empty()) << "the present colour";

    // Shown in group 1 only: block 70 goes to group 1 alone.
    group(1).osd().setBackgroundImageShown(3, 1);
    // Another green is needed, because the present colour would end the command without effects.
    // The two counts below belong together: one hardware write in total, and it is the one for
    // group 1.
    recolour[6] = 0x80;
    send(0x10400e, recolour);
    EXPECT_EQ(std::count(lines().begin(), lines().end(), "fpga ids 70 groups 1"), 1);
    EXPECT_EQ(std::count_if(lines().begin(), lines().end(),
                            [](const std::string& l) { return l.rfind("fpga", 0) == 0; }),
              1);
    EXPECT_EQ(group(1).osd().getCurrentBackgroundImageId(), 3);
}

TEST_F(ScreenCommandTest, ClearingAnImageWritesOnlyWhereItWasShownAndAPictureLoadsOnce) {
    doubleCanvas();
    group(0).osd().setBackgroundImageShown(2, 1);
    // Group 0 stops showing image 2 before the entry is reset in both canvases; group 1 never
    // showed it and gets no hardware write.
    send(0x104008, {0, 2});
    EXPECT_EQ(lines(), (EffectLines{"fpga ids 70 groups 0", "save output boards", "save group 0", "upload group 0 54",
                              "save output boards", "save group 0", "upload items 0/1 ids 2 60", "save output boards",
                              "save group 1", "upload items 1/1 ids 2 60"}));
    EXPECT_EQ(group(0).osd().isBackgroundImageShown(2), 0);

    const std::vector<uint8_t> picture = {0, 2, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    auto got = send(0x104010, picture);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(statusOf(got[0]), 0);
    EXPECT_EQ(lines(), (EffectLines{"busy 16 on", "job 0", "answer 0"}));
    auto* job = dynamic_cast<CBackgroundImageHandle*>(context.jobs.at(0).get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->op(), CBackgroundImageHandle::kOpLoad);
    // Comparing with an optional also fails when the job carries no citation at all.
    EXPECT_EQ(job->citedId(), std::optional<int32_t>(5));
    // Cited by the job once its picture is cut; the library lacks this one,
    // so neither canvas ever cites it.
    job->setPause([](std::chrono::milliseconds) {});
    for (int step = 0; step < 2; ++step) {
        for (uint8_t g : {0, 1}) {
            SOGImageInfo image;
            ASSERT_TRUE(group(g).osd().getBackgroundImage(2, image));
            EXPECT_NE(image.citedId, 5) << (step == 0 ? "not before its picture is cut" : "its picture never loaded");
        }
        if (step == 0) {
            job->setLinks(ogtest::sendingTo(
                testsupport::withHandedLinksOnModel<SMediaLinks>({.core = &core, .protocol = &protocol}, model(),
                                                                 jobLoop),
                core));
            job->run();
        }
    }
    // The kind is released although the load failed; otherwise the repeated command would be
    // answered 13 instead of posting a new job.
    EXPECT_FALSE(model().getDeviceWorkStatus(EDeviceWorkStatus_BkgImage));
    send(0x104010, picture);
    EXPECT_EQ(lines(), (EffectLines{"busy 16 on", "job 0", "answer 0"})) << "still to be loaded";
    // An entry that already cites the picture takes no job.
    model().setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, false);
    for (uint8_t g : {0, 1}) group(g).osd().setBackgroundImageCitedId(2, 5);
    send(0x104010, picture);
    EXPECT_EQ(lines(), EffectLines{"answer 0"});
}
