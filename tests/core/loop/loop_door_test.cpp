#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/loop/LoopDoor.h"
#include "core/loop/LoopThread.h"
#include "core/mainloop/Libevent.h"

namespace {

struct Forms {
    bool post;
    bool runAndWait;
    bool runModelWork;
};

// Each form of a door once: whether it answered that the work ran, and
// whether it did.
Forms answers(ILoopDoor& door, Forms& ran) {
    ran = {};
    return {door.post([&ran] { ran.post = true; }, "door test"),
            door.runAndWait([&ran] { ran.runAndWait = true; }),
            door.runModelWork([&ran] { ran.runModelWork = true; })};
}

}  // namespace

// With no loop bound: the inline door runs every form at once; the unwired
// door and a loop that does not run drop the post and the blocking form,
// and run model work at once (any one thread owns the model then). Each
// answer says whether the work ran.
TEST(LoopDoor, EachDoorRunsWhatItAnswersWithNoLoopBound) {
    CInlineLoopDoor inlineDoor;
    CLibevent loop;
    struct Case {
        const char* name;
        ILoopDoor* door;
        Forms expected;
    };
    const Case cases[] = {
        {"inline", &inlineDoor, {true, true, true}},
        {"unwired", &unwiredLoopDoor(), {false, false, true}},
        {"a loop not running", &loop, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Forms ran;
        const Forms said = answers(*c.door, ran);
        EXPECT_EQ(said.post, c.expected.post);
        EXPECT_EQ(said.runAndWait, c.expected.runAndWait);
        EXPECT_EQ(said.runModelWork, c.expected.runModelWork);
        EXPECT_EQ(ran.post, said.post);
        EXPECT_EQ(ran.runAndWait, said.runAndWait);
        EXPECT_EQ(ran.runModelWork, said.runModelWork);
    }
    EXPECT_FALSE(inlineDoor.runAndWait({}));
    EXPECT_EQ(&handedLoopDoor(nullptr), &unwiredLoopDoor());
    EXPECT_EQ(&handedLoopDoor(&inlineDoor), static_cast<ILoopDoor*>(&inlineDoor));
}

// The unwired door counts every call; once a loop has been bound (and is
// gone) even model work is dropped, never run beside the loop's thread.
TEST(LoopDoor, TheUnwiredDoorCountsItsCallsAndDropsModelWorkOnceALoopIsBound) {
    CUnwiredLoopDoor& door = unwiredLoopDoor();
    const uint64_t before = door.calls("runModelWork");
    EXPECT_TRUE(door.runModelWork([] {}));
    EXPECT_EQ(door.calls("runModelWork"), before + 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread loop(loopthread::bindCurrent);  // bound, then gone: no loop runs
            loop.join();
            int late = 0;
            CLibevent stoppedLoop;
            const bool unwired = unwiredLoopDoor().runModelWork([&] { ++late; });
            const bool stopped = stoppedLoop.runModelWork([&] { ++late; });
            std::_Exit(!unwired && !stopped && late == 0 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
