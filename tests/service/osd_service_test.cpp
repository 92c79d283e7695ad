// The running service draws subtitles: the start-up redraw runs inside the
// start-up's OSD step and ends it without its 20 s wait; a host's subtitle
// is drawn by the OSD job (mask frames to the simulated FPGA, a JPEG
// thumbnail under the item's directory); after a restart the stored item
// is drawn again inside the start-up's OSD step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"

namespace {

constexpr const char* kOsdServiceFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Set subtitle (10300c) of group 0, item 0: "Hello OSD", 75 px high text.
std::vector<uint8_t> osdSubtitlePayload() {
    std::vector<uint8_t> p(1188, 0);
    std::memcpy(&p[6], "DejaVuSans.ttf", 14);
    p[70] = 50;  // font size: 50 % of the display height
    std::memcpy(&p[100], "Hello OSD", 9);
    p[1144] = 0x80;  // display 1920 x 200
    p[1145] = 0x07;
    p[1146] = 200;
    std::memcpy(&p[1156], "Title", 5);
    return p;
}

size_t osdLogPosition(const testsupport::ServiceFixture& service, const std::string& text, size_t from = 0) {
    return service.logText().find(text, from);
}

std::vector<std::string> osdThumbnails(const testsupport::ServiceFixture& service) {
    std::vector<std::string> out;
    std::error_code ec;
    const std::string dir = service.root().at("/data/local/masterControl/osd/outputGroup0/id0");
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().rfind("thumb_", 0) == 0) out.push_back(entry.path().string());
    }
    return out;
}

size_t osdCaptureLines(const testsupport::ServiceFixture& service) {
    const std::string capture = service.root().readFile("/fpga-capture.log");
    return static_cast<size_t>(std::count(capture.begin(), capture.end(), '\n'));
}

}  // namespace

TEST(OsdService, SubtitlesAreDrawnSentStoredAndRedrawnAtStartUp) {
    testsupport::ServiceFixture service;
    std::filesystem::create_directories(service.root().at("/system/web/jetty/webapps/ROOT/assets/fonts"));
    std::filesystem::copy_file(kOsdServiceFont,
                               service.root().at("/system/web/jetty/webapps/ROOT/assets/fonts/DejaVuSans.ttf"));
    ASSERT_TRUE(service.start()) << service.logText();
    // The redraw tells its end (the event wait ends only a redraw that never
    // does; how long it takes is the machine's).
    ASSERT_TRUE(service.waitForLog("initOsd: init osd end")) << service.logText();
    const size_t osdStart = osdLogPosition(service, "initOsd: init osd start");
    const size_t jobStart = osdLogPosition(service, "start process osd groupIdx=0, osdId=0", osdStart);
    const size_t osdEnd = osdLogPosition(service, "initOsd: init osd end");
    ASSERT_NE(jobStart, std::string::npos) << service.logText();
    EXPECT_LT(jobStart, osdEnd);

    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: "));
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.numberAfter("createTcpServer with port: ")));
    // The start-up's redraw ends with the same line: wait for the next one.
    const char* const jobEnd = "end process osd groupId=0, osdId=0";
    ASSERT_TRUE(service.waitForLog(jobEnd)) << service.logText();
    const size_t endsBefore = testsupport::occurrences(service.logText(), jobEnd);
    const size_t framesBefore = osdCaptureLines(service);
    ASSERT_TRUE(host.send(testsupport::buildCommandFrame(0x1030, 0x0c, osdSubtitlePayload(), 0x04)));
    const std::vector<uint8_t> answer = host.read(36);
    ASSERT_EQ(answer.size(), 36u);
    EXPECT_EQ(answer[20], 0) << "accepted";
    ASSERT_TRUE(service.waitForLogCount(jobEnd, endsBefore + 1)) << service.logText();
    EXPECT_EQ(service.logText().find("resouce exceed max limit!"), std::string::npos);
    EXPECT_TRUE(testsupport::waitUntil([&] { return osdCaptureLines(service) > framesBefore + 20; }))
        << "the mask goes out row by row";
    const std::vector<std::string> thumbs = osdThumbnails(service);
    ASSERT_EQ(thumbs.size(), 1u);
    const std::string jpeg = service.root().readFile(thumbs[0].substr(service.root().path().size()));
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);
    host.close();
    EXPECT_EQ(service.stop(), 0);

    // Stored with its resource: drawn again inside the start-up's OSD step.
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("initOsd: init osd end")) << service.logText();
    const std::string text = service.logText();
    const size_t second = text.rfind("initOsd: init osd start");
    const size_t drawn = text.find("setCanvasSizeAndSpacing: canvas.width=", second);
    ASSERT_NE(drawn, std::string::npos) << text.substr(second);
    EXPECT_LT(drawn, text.rfind("initOsd: init osd end"));
    EXPECT_EQ(service.stop(), 0);
}
