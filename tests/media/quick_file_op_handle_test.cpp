#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "core/workers/WorkerManager.h"
#include "media/MediaWorkers.h"
#include "media/QuickFileOpHandle.h"
#include "media/QuickFileState.h"
#include "model/DeviceModel.h"
#include "support/OwnModel.h"
#include "model/output_group/QuickFileLimits.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/AdmissionAdversary.h"
#include "support/FakeCoreServices.h"
#include "support/FakeFrameOutput.h"
#include "support/FakePostChangeServices.h"
#include "support/FakeProtocolServices.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"
#include "params/save/SaveRequest.h"
#include "media/MediaTestLinks.h"
#include "support/HandedLinks.h"
#include "util/Configure.h"
#include "util/Crc32.h"

namespace quickfiletest {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24; }

// The request head: info (byte 0 tag, byte 1 group, byte 2 a marker), startAddr, opLen, word at 32.
Bytes head(uint8_t group, uint32_t start, uint32_t len, uint32_t word, uint8_t marker = 0x11) {
    Bytes b(36, 0);
    b[1] = group;
    b[2] = marker;
    put32(b, 24, start);
    put32(b, 28, len);
    put32(b, 32, word);
    return b;
}

uint32_t crcOf(const Bytes& data, size_t from, size_t to) {
    return CCrc32().update(data.data() + from, static_cast<uint32_t>(to - from), true);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct QuickFile : ::testing::Test {
    testsupport::OwnModel own;  // first: the jobs refer to it
    testsupport::TempDataRoot root;
    testsupport::FakePostChangeServices post;
    testsupport::FakeProtocolServices protocol;
    testsupport::FakeFrameOutput output;  // the answers
    IFrameOutput* answersTo = &output;    // or a case's own recorder
    testsupport::FakeCoreServices* pool = nullptr;  // a case's pool for the jobs' next steps
    CInlineLoopDoor loop;
    testsupport::LogCapture log;
    // The test's own quick-file queue, states and counts, as app owns the service's.
    const QuickFileJobsPtr jobs = std::make_shared<SQuickFileJobs>();

    // The fakes the jobs are handed: the case's pool, the peer's connection.
    testsupport::HandedFakes fakes() { return {.core = pool, .protocol = &protocol}; }
    // The fakes' links with the test's queue.
    SMediaLinks qfLinks() {
        SMediaLinks links = mediatest::linksFor(fakes(), own.state, loop, *answersTo, post);
        links.quickFiles = jobs;
        return links;
    }

    QuickFile() {
        carryOutModelEffects(unwiredModelServiceDefaults(), qfModel().clearOutputGroups());
        qfModel().addOutputGroup(0, 1, 0);
    }

    CDeviceSimulatorHelper& qfModel() { return own.state; }

    static std::shared_ptr<CQuickFileOpHandle> job(uint8_t op, Bytes request, bool internal = false) {
        return std::make_shared<CQuickFileOpHandle>(op, std::move(request), internal, 0x1234, SFrameRoute{});
    }
    static Bytes piece(uint32_t start, const Bytes& data, uint32_t fileSize) {
        Bytes r = head(0, start, static_cast<uint32_t>(data.size()), fileSize);
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }
    void run(uint8_t op, Bytes request, bool internal = false) {
        auto job = QuickFile::job(op, std::move(request), internal);
        CQuickFileWork worker(qfLinks());
        ASSERT_TRUE(worker.canHandle(job));
        worker.process(job);
    }
    void write(uint32_t start, const Bytes& data, uint32_t fileSize, uint8_t marker = 0x11) {
        Bytes r = piece(start, data, fileSize);
        r[2] = marker;
        run(CQuickFileOpHandle::kOpWrite, r);
    }
};

}  // namespace quickfiletest

using namespace quickfiletest;

TEST_F(QuickFile, WritesThenChecksRangesUpToTheFileSize) {
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    write(0, Bytes(data.begin(), data.begin() + 200), 300);
    write(200, Bytes(data.begin() + 200, data.end()), 300, 0x22);
    const std::string path = getQuickFilePath(0);
    EXPECT_EQ(path, CConfigure().getTmpDir() + "/videoProcessor/quickFile/ogComplexLayout/og0/complexLayout.bin");
    EXPECT_EQ(fileText(path), std::string(data.begin(), data.end()));

    ASSERT_TRUE(jobs->states.find(0));
    EXPECT_EQ(jobs->states.find(0)->getFileInfo()[2], 0x11) << "the first write's info stays";

    // startAddr + opLen == size is checked; a good check shows result 1.
    run(CQuickFileOpHandle::kOpCrcCheck, head(0, 100, 200, crcOf(data, 100, 300)));
    EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 1);
    run(CQuickFileOpHandle::kOpCrcCheck, head(0, 0, 10, 0xDEADBEEF));
    EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 2);
    EXPECT_EQ(jobs->states.find(0)->getCurrentOp(), 0);

    // One byte more, or a range whose 32-bit sum wraps, is refused and keeps the result.
    for (const auto& [start, len] : {std::pair<uint32_t, uint32_t>{100, 201}, {0xFFFFFF00u, 0x200u}}) {
        run(CQuickFileOpHandle::kOpCrcCheck, head(0, start, len, 0));
        EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 2);
    }
    EXPECT_TRUE(log.contains("crcFile: error parameter exists, op pos is error, fileSize 300, startAddr 100, opLen 201"));
    EXPECT_TRUE(log.contains("crcFile: error parameter exists, op pos is error, fileSize 300, startAddr 4294967040"));
    const std::vector<std::string> saves = post.lines();
    EXPECT_EQ(std::count(saves.begin(), saves.end(), "save group 0"), 4) << "every host check saves; writes do not";
}

TEST_F(QuickFile, ReadAnswersFragmentsWithRangeSizeAndCrc) {
    Bytes data(1500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    write(0, data, 1500);
    run(CQuickFileOpHandle::kOpRead, head(0, 100, 1400, 0));
    const auto answers = output.sentRaw();
    ASSERT_EQ(answers.size(), 2u) << "40 + 1400 bytes: two chunks";
    Bytes record;
    for (const auto& a : answers) {
        ASSERT_EQ(a->data[0], 0xFB);
        EXPECT_EQ(get32(a->data + 8), 1440u + 2 * 26);
        EXPECT_EQ(a->data[16] | a->data[17] << 8, 0x1234);
        record.insert(record.end(), a->data + 26, a->data + a->bufferSize);
    }
    ASSERT_EQ(record.size(), 1440u);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 0x11);
    EXPECT_EQ(get32(record.data() + 28), 100u);
    EXPECT_EQ(get32(record.data() + 32), 1500u);
    EXPECT_EQ(get32(record.data() + 36), crcOf(data, 100, 1500));
    EXPECT_TRUE(std::equal(record.begin() + 40, record.end(), data.begin() + 100));

    // Past the end: no answer, the error line.
    run(CQuickFileOpHandle::kOpRead, head(0, 101, 1400, 0));
    EXPECT_EQ(output.sentRaw().size(), 2u);
    EXPECT_TRUE(log.contains("readFile: error parameter exists, op pos is error, fileSize 1500, startAddr 101, opLen 1400"));
}

TEST_F(QuickFile, WriteAtZeroTruncatesAndBadWritesAreRefused) {
    write(0, Bytes(50, 'a'), 50);
    write(0, Bytes(5, 'b'), 5);
    EXPECT_EQ(fileText(getQuickFilePath(0)), "bbbbb");

    struct Case {
        uint32_t start, len, fileSize;
        size_t carried;
    };
    for (const Case c : {Case{0, 10, 5, 10}, Case{0, 10, 100, 9}, Case{0xFFFFFFF0u, 0x20, 0xFFFFFFFFu, 0x20}}) {
        Bytes r = head(0, c.start, c.len, c.fileSize);
        r.resize(36 + c.carried, 'x');
        run(CQuickFileOpHandle::kOpWrite, r);
    }
    EXPECT_EQ(fileText(getQuickFilePath(0)), "bbbbb");
    EXPECT_TRUE(log.contains("writeFile: error parameter exists, op pos is error, fileSize 100, dataSize 9, startAddr 0, opLen 10"));

    // opLen 0 makes the state of another group but no file.
    qfModel().addOutputGroup(3, 1, 0);
    run(CQuickFileOpHandle::kOpWrite, head(3, 0, 0, 0));
    ASSERT_TRUE(jobs->states.find(3));
    EXPECT_FALSE(std::filesystem::exists(getQuickFilePath(3)));
    // A group that does not exist gets nothing from a host job.
    run(CQuickFileOpHandle::kOpWrite, [] { Bytes r = head(9, 0, 1, 1); r.push_back('z'); return r; }());
    EXPECT_FALSE(jobs->states.find(9));
}

// A file that cannot be examined (size -1) is no file of 4 GiB: reads and
// checks of any range are refused, and a write changes nothing.
TEST_F(QuickFile, AnUnexaminableFileRefusesEveryRange) {
    root.writeFile("/plain", "a file where a directory should be");
    const std::string path = root.at("/plain/complexLayout.bin");
    jobs->states.add(path, SQuickFileState::Info{0, 0, 0x33});
    ASSERT_EQ(jobs->states.find(0)->getFileSize(), -1);
    for (const auto& [start, len] : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 10}, {0xFFFFFFF0u, 0x0F}}) {
        run(CQuickFileOpHandle::kOpRead, head(0, start, len, 0));
        run(CQuickFileOpHandle::kOpCrcCheck, head(0, start, len, 0));
    }
    EXPECT_TRUE(output.sentRaw().empty());
    EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 0);
    EXPECT_TRUE(log.contains("readFile: error parameter exists, op pos is error, fileSize -1, startAddr 0, opLen 10"));
    EXPECT_TRUE(log.contains("crcFile: error parameter exists, op pos is error, fileSize -1, startAddr 0, opLen 0"));

    write(0, Bytes(4, 'w'), 4);
    EXPECT_EQ(fileText(root.at("/plain")), "a file where a directory should be");
    EXPECT_EQ(jobs->states.find(0)->getFileSize(), -1);
    EXPECT_EQ(jobs->states.find(0)->getFileInfo()[2], 0x33) << "the state stays the loader's";
    EXPECT_EQ(jobs->states.find(0)->getCurrentOp(), 0);
}

TEST_F(QuickFile, ReleaseRemovesFileAndStateAndHeldStatesStayUsable) {
    write(0, Bytes(20, 'q'), 20);
    const std::string path = getQuickFilePath(0);
    QuickFileStatePtr held = jobs->states.find(0);  // as a 0x008D read holds it
    ASSERT_TRUE(held);
    run(CQuickFileOpHandle::kOpRelease, head(0, 0, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(jobs->states.find(0));
    EXPECT_EQ(held->getFileSize(), 0) << "the released state is still safe to read";
    EXPECT_EQ(held->getFileInfo()[2], 0x11);

    // A release without state does nothing; an internal one queues no save.
    post.clear();
    run(CQuickFileOpHandle::kOpRelease, head(0, 0, 0, 0), true);
    EXPECT_TRUE(post.lines().empty());

    // The loader's registration replaces a state.
    jobs->states.add(root.at("/x/complexLayout.bin"), SQuickFileState::Info{0, 0});
    jobs->states.add(root.at("/y/complexLayout.bin"), SQuickFileState::Info{0, 0});
    EXPECT_EQ(jobs->states.find(0)->getFilePath(), root.at("/y/complexLayout.bin"));
}

TEST_F(QuickFile, ReadersAndWritersOfOneStateDoNotOverlap) {
    write(0, Bytes(4096, 'a'), 4096);
    QuickFileStatePtr state = jobs->states.find(0);
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) state->writeBlock(0, 4096, Bytes(4096, static_cast<uint8_t>('a' + i % 2)).data());
    });
    for (int i = 0; i < 50; ++i) {
        Bytes buffer(4096);
        uint32_t crc = 0;
        state->readBlock(0, 4096, buffer.data(), crc);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), buffer[0]), 4096) << "a read saw a half-written file";
    }
    writer.join();
}

// A piece is written only where the file already reaches and within what a
// quick file can hold, so no piece makes a file larger than the bytes that
// arrived (the first two are what a host sent: 16 bytes declaring a 4 GiB
// file at 2 GiB, one byte at the end of a 100 MB file).
TEST_F(QuickFile, NoPieceMakesTheFileLargerThanItsBytes) {
    struct Case {
        const char* name;
        uint32_t start, len, fileSize;
        bool written;
    };
    const Case cases[] = {
        {"16 bytes at 2 GiB of a 4 GiB file", 0x7FFFFF00u, 16, 0xFFFFFFFFu, false},
        {"the last byte of 100 MB", 99999999u, 1, 100000000u, false},
        {"a declared size past what a quick file holds", 0, 16, kQuickFileMaxSize + 1, false},
        {"a hole after the end", 32, 16, 64, false},
        {"right after the end", 16, 16, 64, true},
        {"inside the file", 8, 4, 64, true},
        {"the largest quick file", 0, 16, kQuickFileMaxSize, true},
    };
    const std::string path = getQuickFilePath(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(0, Bytes(16, 'a'), 64);
        Bytes data(c.len, 'b');
        write(c.start, data, c.fileSize);
        std::string expected(16, 'a');
        if (c.written && c.start == 0) expected.clear();  // a write at 0 starts the file anew
        if (c.written) expected.resize(std::max<size_t>(expected.size(), c.start + c.len), 'b');
        if (c.written) expected.replace(c.start, c.len, std::string(c.len, 'b'));
        ASSERT_EQ(std::filesystem::file_size(path), expected.size());
        EXPECT_EQ(fileText(path), expected);
    }
    EXPECT_TRUE(log.contains("writeFile: error parameter exists, op pos is error, fileSize 4294967295, dataSize 16, "
                             "startAddr 2147483392, opLen 16"));
}

// A file larger than a quick file can be (put there by other means) is
// never served whole: a read of more than the bound is refused as a range
// outside the file is, and the host gets nothing.
TEST_F(QuickFile, AReadNeverServesMoreThanAQuickFileHolds) {
    write(0, Bytes(16, 'a'), 16);
    const std::string path = getQuickFilePath(0);
    std::filesystem::resize_file(path, kQuickFileMaxSize + 4096);
    run(CQuickFileOpHandle::kOpRead, head(0, 0, kQuickFileMaxSize + 1, 0));
    EXPECT_TRUE(output.sentRaw().empty());
    EXPECT_TRUE(log.contains("readFile: error parameter exists, op pos is error, fileSize " +
                             std::to_string(kQuickFileMaxSize + 4096) + ", startAddr 0, opLen " +
                             std::to_string(kQuickFileMaxSize + 1)));
    run(CQuickFileOpHandle::kOpRead, head(0, 0, 16, 0));
    EXPECT_EQ(output.sentRaw().size(), 1u);
}

// Two pieces a host sends back to back go to the pool one after the other;
// the thread that took the first may be held up while another runs the
// second. The file still gets both pieces in order and the host's check passes.
TEST_F(QuickFile, PiecesPostedBackToBackApplyInOrderWhicheverThreadRunsFirst) {
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    const auto first = job(CQuickFileOpHandle::kOpWrite, piece(0, Bytes(data.begin(), data.begin() + 100), 200));
    const auto second = job(CQuickFileOpHandle::kOpWrite, piece(100, Bytes(data.begin() + 100, data.end()), 200));
    std::promise<void> letFirstGo;
    std::promise<void> secondRan;
    struct HeldWork : CWorker {
        std::function<void(const std::shared_ptr<CBaseEvent>&)> body;
        void process(std::shared_ptr<CBaseEvent> event) override { body(event); }
    };
    CWorkerManager pool(
        [&](const std::shared_ptr<CBaseEvent>&) {
            auto work = std::make_unique<HeldWork>();
            work->body = [&](const std::shared_ptr<CBaseEvent>& event) {
                const auto job = std::static_pointer_cast<CQuickFileTurn>(event)->job();
                if (job == first) letFirstGo.get_future().wait();
                CQuickFileWork(mediatest::linksFor(fakes(), own.state, loop, output, post)).process(event);
                if (job == second) secondRan.set_value();
            };
            return work;
        },
        2);
    const auto toPool = [&](const std::shared_ptr<CBaseEvent>& posted) { return pool.run(posted); };
    ASSERT_TRUE(CQuickFileOpHandle::post(jobs, first, toPool));
    ASSERT_TRUE(CQuickFileOpHandle::post(jobs, second, toPool));
    secondRan.get_future().wait();
    letFirstGo.set_value();
    pool.shutdown();

    EXPECT_EQ(fileText(getQuickFilePath(0)), std::string(data.begin(), data.end()));
    run(CQuickFileOpHandle::kOpCrcCheck, head(0, 0, 200, crcOf(data, 0, 200)));
    ASSERT_TRUE(jobs->states.find(0));
    EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 1);
}

// A job the pool refuses (it is shutting down) is never applied, and the
// jobs posted after it do not wait for it.
TEST_F(QuickFile, AJobThePoolRefusesHoldsUpNoOther) {
    write(0, Bytes(16, 'a'), 16);
    const auto refused = job(CQuickFileOpHandle::kOpWrite, piece(16, Bytes(8, 'r'), 24));
    EXPECT_FALSE(CQuickFileOpHandle::post(jobs, refused, [](const std::shared_ptr<CBaseEvent>&) { return false; }));
    write(16, Bytes(4, 'b'), 20);
    EXPECT_EQ(fileText(getQuickFilePath(0)), std::string(16, 'a') + "bbbb");
}

namespace quickfiletest {

// Gives the read's route room (releases its held step) and runs the job
// the step queued, as the pool would, until no step is held.
void runQueuedSteps(CDeviceSimulatorHelper& model, ILoopDoor& loop, testsupport::FakeCoreServices& core,
                    IProtocolServices& protocol) {
    size_t done = 0;
    for (;;) {
        for (; done < core.jobs.size(); ++done) {
            CQuickFileWork(mediatest::linksFor({.core = &core, .protocol = &protocol}, model, loop, core))
                .process(core.jobs[done]);
        }
        if (core.releaseRouteSteps() == 0 && done == core.jobs.size()) return;
    }
}

Bytes recordOf(const std::vector<FrameWrapperPtr>& answers) {
    Bytes record;
    for (const auto& a : answers) record.insert(record.end(), a->data + 26, a->data + a->bufferSize);
    return record;
}

}  // namespace quickfiletest

// A read of a whole file queues one step of fragments, and the next only
// once its route has room; the steps together are the answer a read of
// the whole range always gave.
TEST_F(QuickFile, AWholeFileReadIsAnsweredInStepsThatMakeTheWholeRecord) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    write(0, data, static_cast<uint32_t>(data.size()));
    testsupport::FakeCoreServices core;  // the answers, and the steps' jobs
    answersTo = &core;
    pool = &core;
    core.holdRouteSteps = true;  // a route without room until the test gives it
    run(CQuickFileOpHandle::kOpRead, head(0, 0, static_cast<uint32_t>(data.size()), 0));
    const size_t count = (data.size() + 40 + 1399) / 1400;
    EXPECT_EQ(core.sentRaw().size(), CQuickFileOpHandle::kFragmentsPerStep);
    EXPECT_TRUE(core.jobs.empty());
    runQueuedSteps(own.state, loop, core, protocol);
    const auto answers = core.sentRaw();
    ASSERT_EQ(answers.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(get32(answers[i]->data + 8), data.size() + 40 + 26 * count);
        EXPECT_EQ(answers[i]->data[12] | answers[i]->data[13] << 8, static_cast<int>(count));
        EXPECT_EQ(answers[i]->data[14] | answers[i]->data[15] << 8, static_cast<int>(i));
    }
    const Bytes record = recordOf(answers);
    ASSERT_EQ(record.size(), data.size() + 40);
    EXPECT_EQ(get32(record.data() + 36), crcOf(data, 0, data.size()));
    EXPECT_TRUE(std::equal(record.begin() + 40, record.end(), data.begin()));
}

TEST_F(QuickFile, AReadStopsWhenTheFileChangesUnderIt) {
    Bytes data(60000, 'x');
    write(0, data, static_cast<uint32_t>(data.size()));
    testsupport::FakeCoreServices core;
    answersTo = &core;
    pool = &core;
    core.holdRouteSteps = true;
    const uint64_t stoppedBefore = jobs->readsStopped.load();
    run(CQuickFileOpHandle::kOpRead, head(0, 0, static_cast<uint32_t>(data.size()), 0));
    write(0, Bytes(60000, 'y'), 60000);
    runQueuedSteps(own.state, loop, core, protocol);
    EXPECT_EQ(core.sentRaw().size(), CQuickFileOpHandle::kFragmentsPerStep);
    // Its log line is budgeted process-wide: the counter tells.
    EXPECT_EQ(jobs->readsStopped.load() - stoppedBefore, 1u);
}

// What one datagram brings back is bounded: a read whose answer is larger
// than 64 KiB is refused for a datagram's route (no status: the quick-file
// commands answer none), and goes as before over a connection.
TEST_F(QuickFile, AReadWhoseAnswerPassesTheDatagramBoundIsRefusedForADatagram) {
    Bytes data(100000, 'd');
    write(0, data, static_cast<uint32_t>(data.size()));
    testsupport::FakeCoreServices core;
    answersTo = &core;
    pool = &core;
    SFrameRoute datagram{};
    datagram.fd = 7;  // the UDP socket's descriptor
    const struct {
        uint32_t len;
        size_t fragments;
    } kCases[] = {{100000, 0}, {64300, 46}, {64301, 0}, {60000, 43}};
    const uint64_t refusedBefore = jobs->datagramReadsRefused.load();
    size_t before = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.len);
        auto read = std::make_shared<CQuickFileOpHandle>(CQuickFileOpHandle::kOpRead, head(0, 0, c.len, 0), false,
                                                         0x4242, datagram);
        CQuickFileWork(qfLinks()).process(read);
        runQueuedSteps(own.state, loop, core, protocol);
        EXPECT_EQ(core.sentRaw().size() - before, c.fragments);
        before = core.sentRaw().size();
    }
    // The log line is budgeted process-wide: the counter tells.
    EXPECT_EQ(jobs->datagramReadsRefused.load() - refusedBefore, 2u);
}

// Two addresses flooding pieces fill the queue: a third host's upload still
// gets every piece in, each at the cost of the largest holder's oldest.
TEST_F(QuickFile, ANewcomersPiecesGetInAtTheCostOfTheSourceHoldingTheMost) {
    std::vector<std::shared_ptr<CBaseEvent>> taken;
    const auto toPool = [&taken](const std::shared_ptr<CBaseEvent>& posted) {
        taken.push_back(posted);
        return true;
    };
    const Bytes chunk(16332, 'p');
    const uint32_t flooders[] = {0x0200000A, 0x0300000A};
    const uint32_t uploader = 0x0400000A;
    const uint64_t droppedBefore = jobs->piecesDropped.load();
    const uint64_t givenUpBefore = jobs->piecesGivenUp.load();
    size_t floodAccepted = 0;
    for (uint32_t i = 0; i < 400; ++i) {
        auto piece = job(CQuickFileOpHandle::kOpWrite, QuickFile::piece((i / 2) * 16332u, chunk, kQuickFileMaxSize));
        piece->setSource(flooders[i % 2]);
        floodAccepted += CQuickFileOpHandle::post(jobs, piece, toPool) ? 1 : 0;
    }
    const size_t perPiece = 16332 + 36;
    const size_t fit = CQuickFileOpHandle::queuedWriteLimit() / perPiece;
    EXPECT_EQ(floodAccepted, fit);  // each flooder past the other is refused, never taken from
    constexpr size_t kPieces = 10;
    for (uint32_t i = 0; i < kPieces; ++i) {
        auto piece = job(CQuickFileOpHandle::kOpWrite, QuickFile::piece(i * 16332u, chunk, 16332u * kPieces));
        piece->setSource(uploader);
        EXPECT_TRUE(CQuickFileOpHandle::post(jobs, piece, toPool)) << i;
    }
    EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytesOf(*jobs, uploader), kPieces * perPiece);
    EXPECT_EQ(jobs->piecesGivenUp.load() - givenUpBefore, kPieces);
    EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytesOf(*jobs, flooders[0]) + CQuickFileOpHandle::queuedWriteBytesOf(*jobs, flooders[1]),
              (fit - kPieces) * perPiece);
    EXPECT_EQ(jobs->piecesDropped.load() - droppedBefore, 400 - fit + kPieces);
    // Every piece kept is applied; the queue empties.
    for (const auto& posted : taken) CQuickFileWork(mediatest::linksFor(fakes(), own.state, loop, output, post)).process(posted);
    EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytes(*jobs), 0u);
}

// Pieces from many addresses, one each, sorting before and after a
// bystander whose piece waits among them: newcomers take the places of the
// pieces that came first, never the bystander's for where its address sorts.
TEST_F(QuickFile, ForgedPiecesFromAddressesOnEitherSideNeverTakeABystandersPiece) {
    namespace adv = testsupport::adversary;
    const Bytes chunk(16332, 'p');
    const size_t perPiece = 16332 + 36;
    const size_t fit = CQuickFileOpHandle::queuedWriteLimit() / perPiece;
    for (const adv::ESide side : {adv::ESide::Before, adv::ESide::After}) {
        struct SQueueUnderAttack : adv::ITable {
            const Bytes* chunk = nullptr;
            QuickFileJobsPtr jobs;
            std::vector<std::shared_ptr<CBaseEvent>> taken;
            size_t refused = 0;
            void post(uint32_t source) {
                auto piece = job(CQuickFileOpHandle::kOpWrite, QuickFile::piece(0, *chunk, 16332u));
                piece->setSource(source);
                const bool queued = CQuickFileOpHandle::post(jobs, piece, [this](const std::shared_ptr<CBaseEvent>& posted) {
                    taken.push_back(posted);
                    return true;
                });
                refused += queued ? 0 : 1;
            }
            void bystanderTakes() override { post(adv::bystander()); }
            void bystanderUses() override {}  // its piece waits
            void attackerTakes(uint32_t source) override { post(source); }
        } table;
        table.chunk = &chunk;
        table.jobs = jobs;
        adv::SPlan plan;
        plan.side = side;
        plan.bystanderFirst = false;
        plan.fill = fit - 1;
        plan.rounds = 2;
        plan.perRound = fit / 4;
        const uint64_t givenUpBefore = jobs->piecesGivenUp.load();
        adv::run(table, plan);
        EXPECT_EQ(table.refused, 0u) << adv::sideName(side);
        EXPECT_EQ(jobs->piecesGivenUp.load() - givenUpBefore, plan.rounds * plan.perRound) << adv::sideName(side);
        EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytesOf(*jobs, adv::bystander()), perPiece) << adv::sideName(side);
        for (const auto& posted : table.taken) {
            CQuickFileWork(mediatest::linksFor(fakes(), own.state, loop, output, post)).process(posted);
        }
        EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytes(*jobs), 0u);
    }
}

TEST_F(QuickFile, PiecesQueuedBeyondOneQuickFilesWorthAreDropped) {
    // The pool takes the jobs but runs none yet: the pieces wait queued.
    std::vector<std::shared_ptr<CBaseEvent>> taken;
    const auto toPool = [&taken](const std::shared_ptr<CBaseEvent>& posted) {
        taken.push_back(posted);
        return true;
    };
    const Bytes chunk(16332, 'p');
    const uint64_t droppedBefore = jobs->piecesDropped.load();
    size_t accepted = 0;
    size_t refused = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        const auto piece = job(CQuickFileOpHandle::kOpWrite, QuickFile::piece(i * 16332u, chunk, kQuickFileMaxSize));
        if (CQuickFileOpHandle::post(jobs, piece, toPool)) {
            ++accepted;
        } else {
            ++refused;
        }
    }
    EXPECT_LE(CQuickFileOpHandle::queuedWriteBytes(*jobs), CQuickFileOpHandle::queuedWriteLimit());
    EXPECT_EQ(accepted, CQuickFileOpHandle::queuedWriteLimit() / (16332 + 36));
    EXPECT_EQ(refused, 200 - accepted);
    EXPECT_EQ(jobs->piecesDropped.load() - droppedBefore, refused);
    // Once they are applied the queue takes pieces again.
    ASSERT_FALSE(taken.empty());
    CQuickFileWork(mediatest::linksFor(fakes(), own.state, loop, output, post)).process(taken.front());
    EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytes(*jobs), 0u);
    EXPECT_TRUE(CQuickFileOpHandle::post(jobs, job(CQuickFileOpHandle::kOpWrite, QuickFile::piece(0, chunk, 16332)), toPool));
    CQuickFileWork(mediatest::linksFor(fakes(), own.state, loop, output, post)).process(taken.back());
}

// Commands that arrive back to back: the pool's turn for the first applies
// the read queued behind it too, before the read's own turn has run. The
// read goes on with the links of the worker that applied it, and its answer
// arrives whole; the read's own turn then finds nothing left to apply.
TEST_F(QuickFile, AReadAppliedByTheTurnOfTheJobBeforeItArrivesWhole) {
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);
    const auto size = static_cast<uint32_t>(data.size());
    write(0, data, size);
    testsupport::FakeCoreServices core;
    core.holdRouteSteps = true;
    std::vector<std::shared_ptr<CBaseEvent>> taken;
    const auto toPool = [&taken](const std::shared_ptr<CBaseEvent>& posted) {
        taken.push_back(posted);
        return true;
    };
    ASSERT_TRUE(CQuickFileOpHandle::post(jobs, job(CQuickFileOpHandle::kOpCrcCheck, head(0, 0, size, crcOf(data, 0, size))),
                                         toPool));
    ASSERT_TRUE(CQuickFileOpHandle::post(jobs, job(CQuickFileOpHandle::kOpRead, head(0, 0, size, 0)), toPool));
    ASSERT_EQ(taken.size(), 2u);
    CQuickFileWork(mediatest::linksFor({.core = &core, .protocol = &protocol}, own.state, loop, core, post)).process(taken[0]);
    EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 1);
    EXPECT_EQ(core.sentRaw().size(), CQuickFileOpHandle::kFragmentsPerStep);
    runQueuedSteps(own.state, loop, core, protocol);
    CQuickFileWork(mediatest::linksFor({.core = &core, .protocol = &protocol}, own.state, loop, core, post)).process(taken[1]);
    const size_t count = (data.size() + 40 + 1399) / 1400;
    const auto answers = core.sentRaw();
    ASSERT_EQ(answers.size(), count);
    const Bytes record = recordOf(answers);
    ASSERT_EQ(record.size(), data.size() + 40);
    EXPECT_TRUE(std::equal(record.begin() + 40, record.end(), data.begin()));
}

// The 0x0008 commands' jobs posted back to back onto a pool of several
// threads, round after round (pieces of a file, its check, a read of it
// longer than one step): every job is applied once, in order, whole; each
// read's answer arrives whole with the bytes of its round.
TEST_F(QuickFile, CommandsBackToBackOnAPoolApplyInOrderAndEachReadArrivesWhole) {
    SMediaLinks links = mediatest::linksFor(fakes(), own.state, loop, output, post);
    CWorkerManager pool([&links](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<CQuickFileWork>(links); },
                        4);
    links.runJob = [&pool](const std::shared_ptr<CBaseEvent>& posted) { return pool.run(posted); };
    constexpr uint32_t kSize = 60000;
    constexpr uint32_t kPiece = 15000;
    const size_t fragments = (kSize + 40 + 1399) / 1400;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Bytes data(kSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(round));
        const size_t before = output.sentRaw().size();
        for (uint32_t at = 0; at < kSize; at += kPiece) {
            ASSERT_TRUE(CQuickFileOpHandle::post(jobs, 
                job(CQuickFileOpHandle::kOpWrite, piece(at, Bytes(data.begin() + at, data.begin() + at + kPiece), kSize)),
                links.runJob));
        }
        ASSERT_TRUE(CQuickFileOpHandle::post(jobs, 
            job(CQuickFileOpHandle::kOpCrcCheck, head(0, 0, kSize, crcOf(data, 0, kSize))), links.runJob));
        ASSERT_TRUE(CQuickFileOpHandle::post(jobs, job(CQuickFileOpHandle::kOpRead, head(0, 0, kSize, 0)), links.runJob));
        ASSERT_TRUE(testsupport::waitUntil([&] { return output.sentRaw().size() >= before + fragments; }));
        const auto all = output.sentRaw();
        ASSERT_EQ(all.size(), before + fragments);
        const Bytes record = recordOf(std::vector<FrameWrapperPtr>(all.begin() + static_cast<ptrdiff_t>(before), all.end()));
        ASSERT_EQ(record.size(), data.size() + 40);
        EXPECT_EQ(get32(record.data() + 36), crcOf(data, 0, kSize));
        EXPECT_TRUE(std::equal(record.begin() + 40, record.end(), data.begin()));
        EXPECT_EQ(jobs->states.find(0)->getCrcResult(), 1);
    }
    pool.shutdown();
    EXPECT_EQ(CQuickFileOpHandle::queuedWriteBytes(*jobs), 0u);
}
