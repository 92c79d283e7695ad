// The merge of one pass and the queue's own merging and cap.

#include <gtest/gtest.h>

#include "protocol/ActiveUploadDataThread.h"
#include "protocol/upload/UploadBlock.h"

namespace {

SUploadBlock code(uint16_t c, uint16_t requestId = 0) { return codeBlock(c, requestId); }

SUploadBlock all() {
    SUploadBlock b = batchBlock(EUploadBatch_All);
    b.allOutputGroups = 1;
    b.allBoards = 1;
    return b;
}

// Used for 0x008A: with a work kind set, the block is kept even after an upload of everything.
SUploadBlock withKind(uint16_t c, uint32_t workKind) {
    SUploadBlock b = codeBlock(c);
    b.workStatusKind = workKind;
    return b;
}

// What a merged list uploads, as "code" or "#kind" strings.
std::vector<std::string> shape(const std::vector<SUploadBlock>& merged) {
    std::vector<std::string> out;
    for (const SUploadBlock& b : merged) {
        // Large enough for the longest text, a # with ten digits and the end mark, which is 12
        // characters.
        char text[16];
        // The flag decides which field counts: the code for a single block, the batch kind
        // otherwise.
        if (b.bProtocolBlock) {
            std::snprintf(text, sizeof(text), "%04X", b.aProtocolBlock);
        } else {
            std::snprintf(text, sizeof(text), "#%u", b.batchDataBlock);
        }
        out.emplace_back(text);
    }
    return out;
}

// The queued blocks in order of arrival, and the uploads expected from them in the notation of
// shape().
struct MergeCase {
    const char* name;
    std::vector<SUploadBlock> queued;
    std::vector<std::string> uploads;
};

// Kind 1 is expanded to 8, 9, 10 and kind 5 to 6 through 10. Equal blocks are dropped, but a
// repeated kind 1 is expanded again. After kind 5, blocks its expansion already covers are
// dropped, a second kind 5 among them, while blocks queued before it stay and go first.
TEST(UploadMerge, Table) {
    const std::vector<MergeCase> cases = {
        {"two equal blocks give one upload", {code(0x0061), code(0x0061)}, {"0061"}},
        {"the same code with two request ids gives two", {code(0x0061, 1), code(0x0061, 2)}, {"0061", "0061"}},
        {"kind 1 twice gives kinds 8, 9, 10 twice", {batchBlock(1), batchBlock(1)},
         {"#8", "#9", "#10", "#8", "#9", "#10"}},
        {"a kind-8 block after kind 1 is the copy's duplicate", {batchBlock(1), batchBlock(8)}, {"#8", "#9", "#10"}},
        {"blocks before kind 5 stay", {code(0x0061), all()}, {"0061", "#6", "#7", "#8", "#9", "#10"}},
        {"kind 5 then 0x008A with a work kind uploads both", {all(), withKind(0x008A, 3)},
         {"#6", "#7", "#8", "#9", "#10", "008A"}},
        {"kind 5 drops what its expansion sends again", {all(), code(0x0061), batchBlock(2), batchBlock(1), all()},
         {"#6", "#7", "#8", "#9", "#10"}},
        {"kind 5 keeps file kinds, preview lists and the main board's block",
         {all(), code(0x006F), code(0x008F), code(0x10CB), code(0x03CB), code(0x0066), batchBlock(4)},
         {"#6", "#7", "#8", "#9", "#10", "006F", "008F", "10CB", "03CB", "0066", "#4"}},
    };
    for (const MergeCase& c : cases) {
        EXPECT_EQ(shape(mergeUploadBlocks(c.queued)), c.uploads) << c.name;
    }
}

// Two blocks are the same upload if their content and the route's descriptor agree. A different
// serial or UDP port does not keep them apart, but a different descriptor, id list or item kind
// does.
TEST(UploadMerge, EqualityIgnoresTheRouteButItsDescriptor) {
    SUploadBlock a = code(0x0033);
    SUploadBlock b = a;
    b.route.serial = 0x55;
    b.route.udpPort = 0x66;
    EXPECT_TRUE(a.sameUpload(b));
    b.route.fd = 1;
    EXPECT_FALSE(a.sameUpload(b));
    // Copied from a and not from b, so the id list is the only difference.
    SUploadBlock c = a;
    c.ids = {1, 2};
    EXPECT_FALSE(a.sameUpload(c));
    SUploadBlock d = a;
    d.itemKind = 8;
    EXPECT_FALSE(a.sameUpload(d));
}

TEST(UploadQueue, EqualBlocksMergeWhenQueued) {
    CActiveUploadDataThread thread;  // never started
    // The 100 requests carry the same two codes, so two blocks remain.
    for (int i = 0; i < 100; ++i) thread.requestUpload({.codes = {0x0061, 0x0000, 0x0062}});
    EXPECT_EQ(thread.queuedBlocks(), 2u);  // zero codes are skipped
    thread.requestUpload({.kind = EUploadKind::AllGroups});
    thread.requestUpload({.kind = EUploadKind::AllGroups});
    EXPECT_EQ(thread.queuedBlocks(), 4u);  // kind 1 twice uploads twice, as the pass would
}

// One block beyond the cap replaces the whole queue with a single upload of everything, so the
// queue stays bounded and no request is left without its data.
TEST(UploadQueue, PastTheCapTheQueueBecomesOneUploadOfEverything) {
    CActiveUploadDataThread thread;
    for (uint32_t i = 0; i <= CActiveUploadDataThread::kQueueCap; ++i) {
        // The request ids differ on purpose: equal blocks would merge and the queue would never
        // fill up.
        thread.requestUpload({.codes = {0x0061}, .reply = {.requestId = static_cast<uint16_t>(i)}});
    }
    EXPECT_EQ(thread.queueCollapses(), 1u);
    EXPECT_EQ(thread.queuedBlocks(), 1u);
    // The progress block stays last, so start-up progress still gets out.
    for (uint32_t i = 1; i < CActiveUploadDataThread::kQueueCap; ++i) {
        thread.requestUpload({.codes = {0x0062}, .reply = {.requestId = static_cast<uint16_t>(i)}});
    }
    // One upload of everything plus kQueueCap - 1 new blocks. A queue exactly at the cap does not
    // collapse.
    EXPECT_EQ(thread.queuedBlocks(), CActiveUploadDataThread::kQueueCap);
    thread.requestUpload({.codes = {kStartupProgressBlock}});
    EXPECT_EQ(thread.queueCollapses(), 2u);
    // The progress block was the one too many. It is kept beside the upload of everything, which
    // makes two.
    EXPECT_EQ(thread.queuedBlocks(), 2u);
}

// The upload of everything a full queue becomes answers the newest request:
// its id and route go with it, also when the device's progress block trails.
TEST(UploadQueue, ACollapsedQueueKeepsTheNewestRequestsIdAndRoute) {
    SFrameRoute route{};
    route.fd = 9;
    route.serial = 0x77;
    for (const bool progressTrails : {false, true}) {
        CActiveUploadDataThread thread;
        // One filler fewer when a progress block follows, so that in both runs the last request is
        // the one that goes past the cap: cap - 1 fillers, the 0x0062 request and the progress
        // block make cap + 1.
        const uint32_t before = CActiveUploadDataThread::kQueueCap - (progressTrails ? 1 : 0);
        for (uint32_t i = 0; i < before; ++i) {
            thread.requestUpload({.codes = {0x0061}, .reply = {.requestId = static_cast<uint16_t>(i + 1)}});
        }
        thread.requestUpload({.codes = {0x0062}, .reply = {.route = route, .requestId = 0x4242}});
        if (progressTrails) thread.requestUpload({.codes = {kStartupProgressBlock}});
        ASSERT_EQ(thread.queueCollapses(), 1u) << progressTrails;
        const std::vector<SUploadBlock> queued = thread.queued();
        // The size is asserted first because queued[0] is read next.
        ASSERT_EQ(queued.size(), progressTrails ? 2u : 1u);
        EXPECT_EQ(queued[0].batchDataBlock, uint32_t{EUploadBatch_All}) << progressTrails;
        // The id of the 0x0062 request, not of the fillers and not of the progress block that came
        // after it.
        EXPECT_EQ(queued[0].requestId, 0x4242) << progressTrails;
        EXPECT_EQ(queued[0].route, route) << progressTrails;
    }
}

TEST(UploadQueue, AProgressBlockQueuedAgainMovesToTheEnd) {
    CActiveUploadDataThread thread;
    thread.requestUpload({.codes = {kStartupProgressBlock}});
    thread.requestUpload({.codes = {0x0061}});
    thread.requestUpload({.codes = {kStartupProgressBlock}});
    // The second progress block takes the place of the first and is not added to it: three
    // requests, two blocks.
    EXPECT_EQ(thread.queuedBlocks(), 2u);
}

}  // namespace

namespace {

// Slot 200 holds no board. Video info then queues nothing, while board data and board blocks still
// queue one block each.
TEST(UploadQueue, BoardOperationsQueueByTheBoardsKind) {
    CActiveUploadDataThread thread;
    thread.requestUpload(
        {.kind = EUploadKind::BoardVideoInfo, .slot = 200, .boardType = 0x77});  // no such board: nothing
    EXPECT_EQ(thread.queuedBlocks(), 0u);
    thread.requestUpload(
        {.kind = EUploadKind::BoardData, .slot = 200, .boardType = 0x77});  // unknown kind: the other-board batch
    EXPECT_EQ(thread.queuedBlocks(), 1u);
    thread.requestUpload({.kind = EUploadKind::BoardBlocks, .codes = {0x00F1}, .slot = 200, .boardType = 0x77});
    // One code adds one block to the batch that is already waiting.
    EXPECT_EQ(thread.queuedBlocks(), 2u);
}

}  // namespace
