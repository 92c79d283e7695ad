// Creating, removing, renaming and reordering output groups.

#include <algorithm>

#include "media/BackgroundImageHandle.h"
#include "commands/og_TestSupport.h"
#include "support/LogCapture.h"

using namespace ogtest;

namespace {

// The create payload: screen type 1, "LED A", 1920 x 1080, one line, one column.
std::vector<uint8_t> createPayload() {
    // The zero fill matters: only five name bytes are copied, so the byte after "LED A" is what
    // ends the string. The name starts at 4, width and height sit at 72 and 76, and the line and
    // column counts take the last two of the 84 bytes.
    std::vector<uint8_t> p(84, 0);
    p[0] = 1;
    std::memcpy(p.data() + 4, "LED A", 5);
    put32(p, 72, 1920);
    put32(p, 76, 1080);
    p[82] = 1;
    p[83] = 1;
    return p;
}

// Builds the whole 36-byte answer, with status and value stored low byte first: status 12 and
// value 0xFFFF become 0C 00 FF FF at bytes 20 to 23. The checksum is given by the caller, not
// computed, so a case with another status or value needs its own checksum. Bytes 8 and 9 hold
// 0x1234, the request id the removal's job is also checked for.
std::vector<uint8_t> immediateAnswer(uint8_t checksum, uint16_t status, uint16_t value) {
    std::vector<uint8_t> a = {0xEF, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, checksum, 0x34, 0x12, 0x0C, 0x10, 0x01};
    a.resize(36, 0);
    a[20] = static_cast<uint8_t>(status);
    a[21] = static_cast<uint8_t>(status >> 8);
    a[22] = static_cast<uint8_t>(value);
    a[23] = static_cast<uint8_t>(value >> 8);
    return a;
}

// Reads the indices in list order, so a test sees both which groups exist and where each one
// stands.
std::vector<uint8_t> groupOrder(CDeviceSimulatorHelper& model) {
    std::vector<uint8_t> order;
    for (const COutputGroup* g : model.getOutputGroups()) order.push_back(g->identity().getGroupIdx());
    return order;
}

using Write = testsupport::FakePostChangeServices::FpgaWrite;

}  // namespace

// The three parts build on each other: groups 0 and 1 fill the model, so the create is refused;
// removing 1 frees that index; the same create payload then succeeds and gets 1.
TEST_F(OGCommandTest, CreateRefusesWhenBothIndicesAreTakenThenFillsTheOneARemovalFreed) {
    model().initDoubleCanvasGroups();
    // Copied before the create is sent, so that a refused create which still wrote its name to the
    // existing group would show up below.
    const OGName firstName = model().getOutputGroup(0)->getName();
    {
        testsupport::LogCapture log;
        const auto refused = send(0x100c, 0x01, createPayload(), 0x04);
        ASSERT_EQ(refused.size(), 1u);
        // A refusal carries 0xFFFF where a successful create carries the new group's index.
        EXPECT_EQ(refused[0], immediateAnswer(0x80, 12, 0xFFFF));
        EXPECT_TRUE(log.contains("cann't new outputGroup"));
    }
    // The group the model handed back is left as it was.
    EXPECT_EQ(model().getOutputGroup(0)->getName(), firstName);
    EXPECT_EQ(groupOrder(model()), (std::vector<uint8_t>{0, 1}));
    // The answer is the only effect: a refused create writes, saves and uploads nothing.
    EXPECT_TRUE(lines() == std::vector<std::string>{"answer"});

    post.clear();
    EXPECT_TRUE(send(0x100c, 0x02, {1}, 0x04).empty()) << "a removal never answers";
    EXPECT_EQ(groupOrder(model()), std::vector<uint8_t>{0});
    ASSERT_EQ(writes().size(), 2u);
    // The first write names the removed group with its sixteen blocks; the second carries block 19
    // alone and names no group.
    EXPECT_EQ(writes()[0], (Write{{0, 1, 2, 4, 15, 19, 23, 27, 29, 30, 31, 32, 41, 42, 43, 44}, {1}, 0}));
    EXPECT_EQ(writes()[1], (Write{{19}, {}, 0}));
    EXPECT_EQ(modelServices.cycling, (std::vector<std::string>{"pause", "resume"}));
    // The job is only queued here, not run, so the checks below read what it was built with.
    ASSERT_EQ(core.jobs.size(), 1u);
    auto* job = dynamic_cast<CBackgroundImageHandle*>(core.jobs[0].get());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->op(), CBackgroundImageHandle::kOpGroupRemoved);
    EXPECT_EQ(job->groupIdx(), 1);
    EXPECT_EQ(job->imageId(), 255);
    EXPECT_EQ(job->requestId(), 0x1234);
    EXPECT_EQ(lines().back(), "upload group data 1 kind 1");

    post.clear();
    const auto made = send(0x100c, 0x01, createPayload(), 0x04);
    ASSERT_EQ(made.size(), 1u);
    // Status 0 with index 1, the one the removal freed.
    EXPECT_EQ(made[0], immediateAnswer(0xF7, 0, 1));
    // The answer leaves before the new group's block is written.
    const std::vector<std::string> expected = {"answer",           "fpga 0",
                                               "save output boards", "save groups",
                                               "upload group data 1 kind 1", "upload blocks 4299,971"};
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(writes()[0].groups, std::vector<uint8_t>{1});
    EXPECT_EQ(groupOrder(model()), (std::vector<uint8_t>{0, 1}));
    const COutputGroup& made1 = *model().getOutputGroups().back();
    const SOGOutputPortJoint joint = made1.ports().getOutputPortJoint();
    EXPECT_EQ((std::vector<int>{joint.portCount, joint.jointFlag, joint.lineCount, joint.columnCount}),
              (std::vector<int>{0, 0, 1, 1}));
    const SOGCanvas canvas = made1.ports().getCanvas();
    EXPECT_EQ(int32_t{canvas.width}, 1920);
    EXPECT_EQ(int32_t{canvas.height}, 1080);
    EXPECT_STREQ(made1.getName().data(), "LED A");
    EXPECT_EQ(made1.ports().getOutputPortCount(), 0u);
}

// An unknown index must stop before the pause of the cycling and before the job is queued, not
// merely before the FPGA write.
TEST_F(OGCommandTest, RemovingAGroupThatIsNotThereDoesNothing) {
    addGroup(0);
    EXPECT_TRUE(send(0x100c, 0x02, {7}, 0x04).empty());
    EXPECT_TRUE(core.jobs.empty());
    EXPECT_TRUE(modelServices.cycling.empty());
    EXPECT_TRUE(lines().empty());
}

// Batch mode holds back other block writes, but a removed group has no later close to send them,
// so the same two writes as in an unbatched removal are expected immediately.
TEST_F(OGCommandTest, RemovingAGroupInABatchWritesItsBlocksAtOnce) {
    COutputGroup* g = addGroup(0);
    addGroup(1);
    g->setBatchMode(1);
    send(0x100c, 0x02, {0});
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0].groups, std::vector<uint8_t>{0});
    EXPECT_EQ(writes()[0].ids.size(), 16u);
}

TEST_F(OGCommandTest, RenameSavesAndUploadsOnlyAChange) {
    addGroup(0);
    // Byte 0 is the group index and bytes 1 to 64 the name, hence 65 bytes.
    std::vector<uint8_t> p(65, 0);
    std::memcpy(p.data() + 1, "Left", 4);
    send(0x100c, 0x03, p, 0x04);
    EXPECT_STREQ(model().getOutputGroup(0)->getName().data(), "Left");
    EXPECT_EQ(lines(), (std::vector<std::string>{"save output boards", "save group 0", "upload group 0 56"}));
    post.clear();
    EXPECT_TRUE(send(0x100c, 0x03, p, 0x04).empty());
    EXPECT_TRUE(lines().empty());

    // A name filling all 64 bytes is kept whole, and read no further.
    std::vector<uint8_t> full(66, 'n');
    full[0] = 0;
    // Byte 65 lies one past the name. An X in the stored name would mean a read too far, and a
    // terminator forced into the last place would fail the check for n as well.
    full[65] = 'X';
    send(0x100c, 0x03, full);
    const OGName name = model().getOutputGroup(0)->getName();
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c == 'n'; }));
}

// A move takes the source out and puts it in at the destination's old position; it doesn't swap
// the two. For 0 to 2, the list 0,1,2 becomes 1,2 and then 1,2,0, where a swap would give 2,1,0.
// An index of 9 on either side leaves the order alone.
TEST_F(OGCommandTest, MovePutsTheGroupAtTheDestinationsPlace) {
    struct Case {
        uint8_t src;
        uint8_t dst;
        std::vector<uint8_t> order;
    };
    const Case cases[] = {
        {0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}, {9, 0, {0, 1, 2}}, {0, 9, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.src) + " to " + std::to_string(c.dst));
        // Each case needs a fresh 0,1,2. Clearing the groups has effects of its own, so post is
        // cleared after they are carried out.
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        post.clear();
        for (uint8_t i = 0; i < 3; ++i) addGroup(i);
        EXPECT_TRUE(send(0x100c, 0x04, {c.src, c.dst}, 0x04).empty());
        EXPECT_EQ(groupOrder(model()), c.order);
        // Saved and uploaded in every case.
        EXPECT_EQ(lines(), (std::vector<std::string>{"save output boards", "save groups", "upload all groups kind 1"}));
    }
}
