/*
 * Runs image-library jobs through CImageLibWork against fakes and checks what they send, store in
 * the record and queue again. The thumbnail cases mark an image as in use, run the read and look
 * at the fragments handed to the fake core. The refresh and capacity cases use a scripted peer
 * that fills the library record the moment a request arrives, or stays silent. The waits go
 * through a pause function in the links, so a test can skip them, add them up or block in them.
 * Those functions share globals that a test has to set before it starts a job.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include <array>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaWorkers.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "media/ImageLibOpHandle.h"
#include "core/output/OutputFrame.h"
#include "core/loop/LoopDoor.h"
#include "model/state/DeviceMonitoringInfo.h"
#include "params/save/SaveRequest.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "protocol/upload/ActiveUploadData.h"
#include "support/FakeCoreServices.h"
#include "support/FakeFrameOutput.h"
#include "support/FakePostChangeServices.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "media/MediaTestLinks.h"
#include "support/HandedLinks.h"
#include "support/Waits.h"

// The thumbnail job, not attached to the image library yet, releases the
// image it was given so the library is never left locked.
TEST(ImageLibWork, ThumbnailJobReleasesItsImage) {
    testsupport::OwnModel own;
    SImageLibInfo& library = own.state.getDeviceParam().getImageLibInfo();
    library.clear();
    std::array<uint8_t, 12> bytes{};
    // The image id starts at byte 8 of the request.
    bytes[8] = 7;
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kReadFile, bytes,
        SReplyTarget{.channel = 1, .requestId = 5});
    EXPECT_EQ(job->imageId(), 7u);
    // The mark is set before the job runs, and the job has to take it off. The library is empty
    // here, so the release must also happen when there is no file to read.
    library.setImageInUse(1, 7);
    testsupport::FakeFrameOutput output;
    CImageLibWork worker(mediatest::linksFor({}, own.state, output));
    ASSERT_TRUE(worker.canHandle(job));
    worker.process(job);
    EXPECT_FALSE(library.isImageInUse(7));
}

namespace imagelibworktest {

// What one read gave: each fragment as sent, and whether the image was still marked afterwards.
// The mark starts as true, so a read that never fills it in can't pass for a release.
struct SThumbnailRead {
    std::vector<std::vector<uint8_t>> fragments;
    bool inUseAfter = true;
};

// Reads image 5's kind-0 thumbnail, named `name` in `dir`, as a host would.
SThumbnailRead readThumbnailAt(CDeviceSimulatorHelper& model, const std::string& dir, const std::string& name) {
    testsupport::FakeCoreServices core;
    SImageLibInfo& library = model.getDeviceParam().getImageLibInfo();
    // Drops what an earlier read left in the same model, since one test reads several times.
    library.clear();
    SImageLibState state;
    state.thumbnailImageDirPath = dir;
    state.originImageCount = 1;
    library.setLibInfo(state);
    SImageLibImageInfo info;
    info.imageId = 5;
    library.addImageInfo(5, info);
    library.setImageFileName(5, 0, name);
    // Byte 8 starts the image id. The rest stays zero, which asks for kind 0, the name stored
    // above.
    std::array<uint8_t, 12> request{};
    request[8] = 5;
    // The request id has a value that is easy to find again in the fragment's header.
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kReadFile, request,
        SReplyTarget{.channel = 12, .requestId = 0x4242});
    library.setImageInUse(1, 5);
    CImageLibWork(mediatest::linksFor({.core = &core}, model, core)).process(job);
    SThumbnailRead out;
    // The bytes are copied because the frames are held by the local fake core, which goes away on
    // return.
    for (const auto& frame : core.outputFrames)
        for (const auto& w : frame->getFrameWrappers()) out.fragments.emplace_back(w->data, w->data + w->bufferSize);
    // Has to be read before clear, which empties the record.
    out.inUseAfter = library.isImageInUse(5);
    library.clear();
    return out;
}

// The same of a file of `bytes` bytes in the library's storage.
SThumbnailRead readThumbnail(CDeviceSimulatorHelper& model, size_t bytes, const std::string& name = "t_large.png") {
    // The temporary root must outlive the read, so the result is returned from within its scope.
    testsupport::TempDataRoot root;
    const std::string dir = SImageLibInfo::storageDir() + "/thumbs";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // job opens it.
    std::ofstream(dir + "/" + name, std::ios::binary) << std::string(bytes, 'x');
    return readThumbnailAt(model, dir, name);
}

// Reads four bytes, lowest first; at + 3 must lie inside the vector. The top byte is widened to
// unsigned before the shift, because a value from 0x80 up would otherwise reach the sign bit of an
// int.
uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace imagelibworktest

TEST(ImageLibWork, ThumbnailsGoAsFragmentsOfTheirBlock) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    const SThumbnailRead one = readThumbnail(own.state, 1312);
    ASSERT_EQ(one.fragments.size(), 1u);
    const std::vector<uint8_t>& f = one.fragments[0];
    // A 26-byte frame header, then the block: 88 bytes in front of the file and its 1312 bytes
    // make 1400, and 1400 + 26 = 1426. That fills one fragment.
    ASSERT_EQ(f.size(), 1426u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 3), (std::vector<uint8_t>{0xF9, 0x00, 0x01}));
    // The length at byte 8 covers all fragments together with their headers. It is followed by the
    // number of fragments at 12, this one's index from 0 at 14, and the request id at 16.
    EXPECT_EQ(le32At(f, 8), 1426u);
    EXPECT_EQ(f[12] | f[13] << 8, 1);
    EXPECT_EQ(f[14] | f[15] << 8, 0);
    EXPECT_EQ(f[16] | f[17] << 8, 0x4242);
    // The block opens with its marker, then its code and its length, both lowest byte first: 78 05
    // is 0x0578 = 1400, the frame header not counted.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 26, f.begin() + 34),
              (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0xB1, 0x0C, 0x78, 0x05}));
    EXPECT_EQ(le32At(f, 34), 1312u);
    EXPECT_EQ(le32At(f, 38), 5u);
    EXPECT_EQ(std::string(f.begin() + 26 + 24, f.begin() + 26 + 24 + 11), "t_large.png");
    // The checksum in byte 7 is the sum of all the other bytes, cut to 8 bits and with the top bit
    // set: a sum ending in 0x34 is sent as 0xB4. Byte 7 itself counts as zero.
    uint8_t sum = 0;
    for (size_t i = 0; i < f.size(); ++i) sum = static_cast<uint8_t>(sum + (i == 7 ? 0 : f[i]));
    EXPECT_EQ(f[7], static_cast<uint8_t>(sum | 0x80));
    EXPECT_FALSE(one.inUseAfter);

    const SThumbnailRead two = readThumbnail(own.state, 1313);
    ASSERT_EQ(two.fragments.size(), 2u);
    EXPECT_EQ(two.fragments[0].size(), 1426u);
    // One byte more makes a block of 1401. The first fragment takes 1400 and the second the last
    // byte, 26 + 1 = 27, and the total is 1401 + 2 * 26 = 1453.
    EXPECT_EQ(two.fragments[1].size(), 27u);
    EXPECT_EQ(le32At(two.fragments[1], 8), 1453u);
    EXPECT_EQ(two.fragments[1][14], 1);

    // Too big for the 16-bit block length: nothing sent, logged, the mark cleared.
    testsupport::LogCapture log;
    // 65448 + 88 = 65536, one more than 16 bits can hold.
    const SThumbnailRead big = readThumbnail(own.state, 65448);
    EXPECT_TRUE(big.fragments.empty());
    EXPECT_FALSE(big.inUseAfter);
    EXPECT_TRUE(log.contains("does not fit a block, not sent"));
    // The largest file that fits: 65447 + 88 = 65535, which at 1400 per fragment takes 47.
    EXPECT_EQ(readThumbnail(own.state, 65447).fragments.size(), 47u);
    EXPECT_TRUE(readThumbnail(own.state, 0).fragments.empty()) << "an empty file is not sent";
}

// A host's thumbnail read reaches only regular files with one link in the
// library's storage, opened without links: a directory the record holds from
// elsewhere, a link to a file or a directory outside, a hard link to a file
// outside, or a FIFO give nothing.
TEST(ImageLibWork, ThumbnailsAreReadOnlyInsideTheLibraryStorage) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    testsupport::LogCapture log;
    const std::string storage = SImageLibInfo::storageDir();
    const std::string outside = root.path() + "/outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(storage + "/thumbs");
    // The file has the name a real thumbnail would have, so a refusal can't come from the name.
    std::ofstream(outside + "/t_large.png") << "secret";
    std::filesystem::create_symlink(outside + "/t_large.png", storage + "/thumbs/link_large.png");
    std::filesystem::create_symlink(outside, storage + "/linked");
    std::filesystem::create_hard_link(outside + "/t_large.png", storage + "/thumbs/hard_large.png");
    // Nobody writes to this FIFO, so opening it for reading in the usual blocking way would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo((storage + "/thumbs/fifo_large.png").c_str(), 0600), 0);
    struct Case {
        std::string dir;
        std::string name;
    };
    const Case cases[] = {
        {"/etc", "passwd"},
        {outside, "t_large.png"},
        {storage + "/thumbs", "link_large.png"},
        {storage + "/linked", "t_large.png"},
        {storage + "/thumbs", "fifo_large.png"},
        {storage + "/thumbs", "hard_large.png"},
    };
    for (const Case& c : cases) {
        // Each read registers image 5 again with the case's directory and name, so the cases don't
        // depend on each other.
        const SThumbnailRead read = readThumbnailAt(own.state, c.dir, c.name);
        EXPECT_TRUE(read.fragments.empty()) << c.dir << "/" << c.name;
        // A refused read must give the image back too, or the library would stay locked after it.
        EXPECT_FALSE(read.inUseAfter) << c.dir << "/" << c.name;
    }
    EXPECT_TRUE(log.contains("readFile: thumbnail directory /etc is not inside the image library's storage, not read"));
}

namespace imagelibworktest {

// Its address stands for the peer object; the value isn't used.
int g_refreshPeer = 0;

// A peer that answers each request at once, as the answer readers would
// store it; or stays silent.
struct SRefreshPeer {
    testsupport::FakeProtocolServices protocol;
    testsupport::FakeFrameOutput output;  // the requests it gets
    std::vector<std::string> requests;
    bool silent = false;

    // The callback keeps references to this object and to the model, so both have to stay in place
    // for as long as jobs run with this output.
    explicit SRefreshPeer(CDeviceSimulatorHelper& model) {
        protocol.byObject = [](int object) -> void* { return object == 15 ? &g_refreshPeer : nullptr; };
        output.onSendRaw = [this, &model](const FrameWrapperPtr& f) {
            const std::string text(reinterpret_cast<const char*>(f->data) + 8, static_cast<size_t>(f->bufferSize) - 8);
            // Recorded before the silent check, so the requests to a peer that doesn't answer are
            // counted as well.
            requests.push_back(text);
            if (silent) return;
            SImageLibInfo& lib = model.getDeviceParam().getImageLibInfo();
            if (text.find("query_imageLib\"") != std::string::npos) {
                SImageLibState state;
                state.originImageCount = 2;
                state.thumbnailImageDirPath = "/data/thumbs";
                state.totalStorageCapacity = 200u << 20;
                state.usedStorageCapacity = 10u << 20;
                lib.setLibInfo(state);
                // The pending ids are what the job asks about next, so the two requests that
                // follow name 5 and 7.
                lib.setPendingIds({5, 7});
            } else if (text.find("query_imageInfo") != std::string::npos) {
                for (int32_t id : {5, 7}) {
                    SImageLibImageInfo info;
                    info.imageId = id;
                    // Widths of 105 and 107 differ, so records that got swapped or repeated would
                    // be noticed.
                    info.width = static_cast<uint16_t>(100 + id);
                    lib.addImageInfo(id, info);
                }
            } else if (text.find("query_imageThumbnail") != std::string::npos) {
                for (int32_t id : {5, 7}) {
                    const std::string stem = "t" + std::to_string(id);
                    // Kinds 0, 1 and 2 are the large, medium and small thumbnail, each with a name
                    // that holds the image id.
                    lib.setImageFileName(id, 0, stem + "_large.png");
                    lib.setImageFileName(id, 1, stem + "_medium.png");
                    lib.setImageFileName(id, 2, stem + "_small.png");
                }
            }
            // Reports the answer once the record is filled. A silent peer doesn't get here, and
            // the job has to wait its time out.
            lib.addUpdateDone();
        };
    }
};

// The blocks an upload of `codes` about `ids` carries, built by the upload
// thread's own builder, by code (the first of each).
std::map<uint16_t, std::vector<uint8_t>> refreshUploadBlocks(CDeviceSimulatorHelper& model,
                                                             const std::vector<uint16_t>& codes,
                                                             const std::vector<uint32_t>& ids) {
    SUploadData data;
    data.model = &model;
    data.protocolBlocks = codes;
    data.selection.ids = ids;
    CActiveUploadData upload(data, 0);
    std::map<uint16_t, std::vector<uint8_t>> out;
    // Collects the pieces of one block over several frames. It is emptied after each last piece,
    // so the next block starts clean.
    std::vector<uint8_t> block;
    for (const UploadFrame& frame : upload.fillFrames(data)) {
        // Each frame repeats the header, which must be cut off before the pieces are joined.
        block.insert(block.end(), frame.begin() + uploadframe::kHeaderLen, frame.end());
        const uint16_t count = frame[uploadframe::kCountAt] | frame[uploadframe::kCountAt + 1] << 8;
        const uint16_t index = frame[uploadframe::kIndexAt] | frame[uploadframe::kIndexAt + 1] << 8;
        // The index counts from 0, so the last of three pieces has index 2; until then the block
        // is incomplete and can't be read.
        if (index + 1 != count) continue;
        // The marker and the code take up the first six bytes, so the size is checked before they
        // are read. emplace keeps the block already stored when a code comes up again.
        if (block.size() >= 8 && le32At(block, 0) == 0xABABABABu) out.emplace(block[4] | block[5] << 8, block);
        block.clear();
    }
    return out;
}

// Reads a text field of fixed width up to its first zero byte. A field filled to the end has none
// and gives all of its width; the whole field must lie inside the block.
std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t width) {
    const auto begin = b.begin() + static_cast<long>(at);
    return std::string(begin, std::find(begin, begin + static_cast<long>(width), uint8_t{0}));
}

// The links with the image-library jobs' waits handed to `pause`.
SMediaLinks paused(SMediaLinks links, void (*pause)(std::chrono::milliseconds)) {
    // The links are taken by value, so the pause is set in a copy and the caller's own stay as
    // they were.
    links.libraryPause = pause;
    return links;
}

// Adds up the waits of a refresh instead of sleeping them.
std::atomic<int64_t> g_refreshWaitedMs{0};
void refreshCountingPause(std::chrono::milliseconds wait) { g_refreshWaitedMs += wait.count(); }

}  // namespace imagelibworktest

TEST(ImageLibWork, ARefreshAsksForTheLibraryThenItsImages) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    CInlineLoopDoor loop;
    SImageLibInfo& library = own.state.getDeviceParam().getImageLibInfo();
    library.clear();
    // Starts as not valid, so the 1 checked below has to come from this refresh.
    library.setCapacityValid(0);
    own.state.setDeviceParamReady(true);
    SRefreshPeer peer(own.state);
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
        SReplyTarget{.channel = 1, .requestId = 0});
    CImageLibWork(mediatest::linksFor({.core = &core, .protocol = &peer.protocol}, own.state, loop, peer.output, post)).process(job);
    own.state.setDeviceParamReady(false);
    // The order matters: the ids in the second and third request come from the answer to the
    // first.
    EXPECT_EQ(peer.requests, (std::vector<std::string>{
                                 R"({"commandType":"ImageLib","subCommand":"query_imageLib"})",
                                 R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageInfo"})",
                                 R"({"commandType":"ImageLib","data":{"imageIdList":[5,7]},"subCommand":"query_imageThumbnail"})"}));
    EXPECT_EQ(library.isCapacityValid(), 1);
    EXPECT_EQ(library.getImageIdList(), (std::vector<int32_t>{5, 7}));
    const std::vector<std::string> lines = post.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "upload blocks 2737,2993,3505 ids 5,7"), lines.end());
    EXPECT_TRUE(core.jobs.empty()) << "answered: no repeat";

    // What the hosts get for that upload: both images in the id list, the
    // records and the thumbnail names.
    const auto blocks = refreshUploadBlocks(own.state, {DB_ImageLibImageNum, DB_ImageLibImageInfo, DB_ImageLibImageThumbnailInfo},
                                            {5, 7});
    ASSERT_EQ(blocks.count(DB_ImageLibImageNum), 1u);
    const std::vector<uint8_t>& num = blocks.at(DB_ImageLibImageNum);
    // A 32-byte head and 8 bytes for each image make 48. The id sits 4 bytes into its entry, so at
    // 32 + 4 = 36 and 40 + 4 = 44.
    ASSERT_EQ(num.size(), 32u + 2 * 8);
    EXPECT_EQ(le32At(num, 12), 2u);
    EXPECT_EQ(le32At(num, 36), 5u);
    EXPECT_EQ(le32At(num, 44), 7u);
    ASSERT_EQ(blocks.count(DB_ImageLibImageInfo), 1u);
    const std::vector<uint8_t>& records = blocks.at(DB_ImageLibImageInfo);
    // Records of 104 bytes after the same 32-byte head: they start at 32 and 32 + 104 = 136, with
    // the id 4 bytes in and the width 12 bytes in.
    ASSERT_EQ(records.size(), 32u + 2 * 104);
    EXPECT_EQ(le32At(records, 12), 2u);
    for (const auto& [at, id] : {std::pair<size_t, uint32_t>{32, 5}, {136, 7}}) {
        EXPECT_EQ(le32At(records, at + 4), id);
        EXPECT_EQ(records[at + 12] | records[at + 13] << 8, 100 + static_cast<int>(id));
    }
    ASSERT_EQ(blocks.count(DB_ImageLibImageThumbnailInfo), 1u);
    const std::vector<uint8_t>& thumbs = blocks.at(DB_ImageLibImageThumbnailInfo);
    // The directory takes 128 bytes from 32 on, so the entries start at 160. Each has 200 bytes: 8
    // in front, then three names of 64, at 8, 72 and 136.
    ASSERT_EQ(thumbs.size(), 160u + 2 * 200);
    EXPECT_EQ(le32At(thumbs, 12), 2u);
    EXPECT_EQ(textAt(thumbs, 32, 128), "/data/thumbs");
    for (const auto& [at, id] : {std::pair<size_t, uint32_t>{160, 5}, {360, 7}}) {
        const std::string stem = "t" + std::to_string(id);
        EXPECT_EQ(le32At(thumbs, at), id);
        EXPECT_EQ(textAt(thumbs, at + 8, 64), stem + "_large.png");
        EXPECT_EQ(textAt(thumbs, at + 72, 64), stem + "_medium.png");
        EXPECT_EQ(textAt(thumbs, at + 136, 64), stem + "_small.png");
    }

    // Silent: one query, then the refresh is queued again after about 1.1 s.
    peer.silent = true;
    peer.requests.clear();
    // The counter is shared by the whole program, so it goes back to zero before the job whose
    // waits are measured.
    imagelibworktest::g_refreshWaitedMs = 0;
    CImageLibWork(imagelibworktest::paused(
                      mediatest::linksFor({.core = &core, .protocol = &peer.protocol}, own.state, loop, peer.output, post),
                      imagelibworktest::refreshCountingPause))
        .process(job);
    const std::chrono::milliseconds took(imagelibworktest::g_refreshWaitedMs.load());
    // Without an answer to the first query there are no ids to ask about, so the other two
    // requests are left out.
    EXPECT_EQ(peer.requests.size(), 1u);
    // Compares the waits the job asked for, not time that passed, so the load on the machine has
    // no effect on it.
    EXPECT_GE(took, std::chrono::milliseconds(1050));
    ASSERT_EQ(core.jobs.size(), 1u);
    // The cast to a reference throws when the queued job is of another type, which fails the test.
    EXPECT_EQ(dynamic_cast<CImageLibOpHandle&>(*core.jobs[0]).operation(), CImageLibOpHandle::kOpUpdate);
}

namespace imagelibworktest {

void capacityNoPause(std::chrono::milliseconds) {}

}  // namespace imagelibworktest

// Op 8 asks the peer for its library once and reloads the capacity figures
// of the storage usage from what the record then holds, answered or not.
TEST(ImageLibWork, ACapacityReloadTakesTheFiguresTheRecordHoldsAnswerOrNot) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    CInlineLoopDoor loop;
    SImageLibInfo& library = own.state.getDeviceParam().getImageLibInfo();
    library.clear();
    // The figures are valid from the start here, and the job has to ask the peer all the same.
    library.setCapacityValid(1);
    SRefreshPeer peer(own.state);
    // Tenths of a MiB: 200 MiB become 2000 and 10 MiB become 100. In the silent case the older 100
    // and 50 MiB give 1000 and 500.
    struct Case {
        bool silent;
        uint16_t total, used;  // tenths of a MiB
    };
    // The peer answers 200 MiB / 10 MiB; before the job the record holds 100 MiB / 50 MiB.
    for (const Case c : {Case{false, 2000, 100}, Case{true, 1000, 500}}) {
        // Written anew for each case, since the answer in the first one replaced the figures that
        // the silent one relies on.
        SImageLibState before;
        before.totalStorageCapacity = 100u << 20;
        before.usedStorageCapacity = 50u << 20;
        library.setLibInfo(before);
        peer.silent = c.silent;
        peer.requests.clear();
        post.clear();
        CImageLibWork work(paused(
            mediatest::linksFor({.core = &core, .protocol = &peer.protocol}, own.state, loop, peer.output, post),
            capacityNoPause));
        work.process(std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdateCapacity,
                                                         std::array<uint8_t, 12>{},
                                                             SReplyTarget{.channel = 1, .requestId = 3}));
        EXPECT_EQ(peer.requests, std::vector<std::string>{R"({"commandType":"ImageLib","subCommand":"query_imageLib"})"})
            << c.silent;
        const SStorageUsage usage =
            own.state.getDeviceMonitoringInfo().getStorageUsage()[CDeviceMonitoringInfo::kStorageImageLib];
        // The braces copy the field into a value of its own, because EXPECT_EQ takes its arguments
        // by reference. The same goes for the used figure.
        EXPECT_EQ(uint16_t{usage.total}, c.total) << c.silent;
        EXPECT_EQ(uint16_t{usage.used}, c.used) << c.silent;
        EXPECT_EQ(post.lines(), std::vector<std::string>{"upload blocks 137"}) << c.silent;
        EXPECT_TRUE(core.jobs.empty()) << "no repeat, no other job";
    }
}

namespace imagelibworktest {

void refreshNoPause(std::chrono::milliseconds) {}

// A refresh chain, built the way the pool would run it: each job queued
// again is run next, until none is queued (at most `cap` jobs).
int runRefreshChain(CDeviceSimulatorHelper& model, ILoopDoor& loop, testsupport::FakeCoreServices& core,
                    SRefreshPeer& peer, int cap) {
    // Counts the jobs that ran. The callers tell from it whether the chain ended by itself or was
    // cut at `cap`.
    int ran = 0;
    while (!core.jobs.empty() && ran < cap) {
        auto job = core.jobs.front();
        // Taken off the queue before it runs, because the job may queue its successor there.
        core.jobs.erase(core.jobs.begin());
        // Each job gets a new worker, so the chain's bound can't rest on anything a worker
        // remembers.
        CImageLibWork(paused(mediatest::linksFor({.core = &core, .protocol = &peer.protocol}, model, loop, peer.output),
                             refreshNoPause))
            .process(job);
        ++ran;
    }
    return ran;
}

// Guards the two flags below, which the test and the waiting job change from different threads.
std::mutex g_holdMutex;
std::condition_variable g_holdWake;
// The test sets this to make the first refresh wait, and clears it to let the refresh go on.
bool g_holding = false;
// Set by the job once it has reached its wait, which tells the test that the refresh is under way.
bool g_held = false;
// Holds the first wait of a refresh until released.
void holdingPause(std::chrono::milliseconds) {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    // After the release the later waits of the same refresh, and those of the one that follows,
    // return at once.
    if (!g_holding) return;
    g_held = true;
    g_holdWake.notify_all();
    // Waiting gives the mutex up, so the test can take it to clear the flag. The condition is
    // checked again on each wake-up, and a stray one doesn't end the hold.
    g_holdWake.wait(lock, [] { return !g_holding; });
}

}  // namespace imagelibworktest

// A peer that never answers: a refresh chain is bounded, and it ends as soon
// as the peer it asks has gone.
TEST(ImageLibWork, ARefreshChainEndsAtItsBoundAndWhenThePeerHasGone) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    CInlineLoopDoor loop;
    testsupport::LogCapture log;
    SRefreshPeer peer(own.state);
    peer.silent = true;
    core.jobs.push_back(std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
                                                            SReplyTarget{.channel = 1}));
    // The limit of 1000 is there for a chain without a bound: it would stop the loop, and the
    // count of 1000 would fail the check.
    EXPECT_EQ(runRefreshChain(own.state, loop, core, peer, 1000),
              static_cast<int>(CImageLibOpHandle::kRefreshAttempts));
    EXPECT_TRUE(core.jobs.empty());
    EXPECT_TRUE(log.contains("refreshes unanswered, no further refresh"));

    // The peer leaves during the chain's third refresh: the chain ends there.
    core.jobs.push_back(std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
                                                            SReplyTarget{.channel = 1}));
    // Stops after two jobs, with the third refresh still in the queue.
    EXPECT_EQ(runRefreshChain(own.state, loop, core, peer, 2), 2);
    // From here on no object resolves, which is how a job sees that the peer has left.
    peer.protocol.byObject = [](int) -> void* { return nullptr; };
    // The refresh left in the queue runs, finds no peer and queues nothing more, so the count is
    // 1.
    EXPECT_EQ(runRefreshChain(own.state, loop, core, peer, 1000), 1);
    EXPECT_TRUE(log.contains("the image-library peer has gone, no further refresh"));
}

// Ten registrations while a refresh waits for a silent peer: no pool thread
// waits for the library (each job returns at once) and they make one more
// refresh, not ten.
TEST(ImageLibWork, RefreshesAskedWhileOneRunsTakeNoPoolThreadAndMergeIntoOne) {
    using namespace imagelibworktest;
    testsupport::OwnModel own;
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    CInlineLoopDoor loop;
    testsupport::LogCapture log;
    SRefreshPeer peer(own.state);
    peer.silent = true;
    {
        // The flags are set before the thread starts; otherwise the first refresh could pass its
        // wait without being held.
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holding = true;
        g_held = false;
    }
    const auto refresh = [] {
        return std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdate, std::array<uint8_t, 12>{},
                                                   SReplyTarget{.channel = 1});
    };
    // All eleven jobs use these links, so any of them that did start a refresh of its own now
    // would be held as well.
    const SMediaLinks held = paused(
        mediatest::linksFor({.core = &core, .protocol = &peer.protocol}, own.state, loop, peer.output, post), holdingPause);
    std::thread first([&] { CImageLibWork(held).process(refresh()); });
    {
        std::unique_lock<std::mutex> lock(g_holdMutex);
        // Waits until the first refresh is inside its pause. Without this the registrations could
        // come first, and there would be no running refresh for them to merge into.
        ASSERT_TRUE(g_holdWake.wait_for(lock, std::chrono::milliseconds(testsupport::kEventWaitMs), [] { return g_held; }));
    }
    std::atomic<int> returned{0};
    // They run on a thread of their own, so a job that does block holds up that thread and not the
    // test, which can still give up and release it.
    std::thread registrations([&] {
        for (int i = 0; i < 10; ++i) {
            CImageLibWork(held).process(refresh());
            ++returned;
        }
    });
    // The result is kept and checked after the joins: the hold has to be released and both threads
    // finished whatever came out.
    const bool allReturned = testsupport::waitUntil([&] { return returned.load() == 10; });
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holding = false;
    }
    g_holdWake.notify_all();
    registrations.join();
    first.join();
    EXPECT_TRUE(allReturned) << "a job waited for the library";
    // Eleven jobs were handed over and two ran: the first one, and one more for the ten that came
    // while it was waiting.
    EXPECT_EQ(log.count("CImageLibOpHandle run fileOp=9!"), 2u);
    // The silent peer leaves refreshes queued again; they are dropped here instead of run.
    core.jobs.clear();
}
