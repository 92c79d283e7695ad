// A pass-through route carries one request at a time: its answers go to
// that request's host, the next requests wait their turn (each source only
// its share of the wait) or are refused, and a request left unanswered
// gives the route up after its wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/frames/PassThroughGate.h"

namespace {

using Clock = CPassThroughGate::Clock;
using ESubmit = CPassThroughGate::ESubmit;

SReplyTarget host(uint32_t address, uint16_t port) {
    SReplyTarget t;
    t.route.udpAddress = address;
    t.route.udpPort = port;
    t.channel = FrameChannelType_HTA_LAN;
    return t;
}

struct Route {
    CPassThroughGate gate{"test"};
    std::vector<std::string> sent;
    Clock::time_point now = Clock::now();

    ESubmit submit(const SReplyTarget& owner, const std::string& what) {
        return gate.submit(owner, [this, what] { sent.push_back(what); }, now);
    }
};

}  // namespace

TEST(PassThroughGate, EachAnswerGoesToTheRequestInFlightAndTheNextWaits) {
    Route r;
    const SReplyTarget a = host(1, 10);
    const SReplyTarget b = host(2, 20);
    EXPECT_EQ(r.submit(a, "a"), ESubmit::Sent);
    EXPECT_EQ(r.submit(b, "b"), ESubmit::Queued);
    EXPECT_EQ(r.sent, std::vector<std::string>{"a"}) << "b waits until a is answered";

    EXPECT_EQ(r.gate.answer(r.now), a);
    EXPECT_EQ(r.sent, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.gate.answer(r.now), b);
    // B keeps what else its request brings until someone else asks.
    EXPECT_EQ(r.gate.answer(r.now), b);
    const SReplyTarget c = host(3, 30);
    EXPECT_EQ(r.submit(c, "c"), ESubmit::Sent);
    EXPECT_EQ(r.gate.answer(r.now), c);
}

TEST(PassThroughGate, AFloodFillsOnlyItsShareAndTheOtherHostIsStillAnswered) {
    Route r;
    const SReplyTarget a = host(1, 10);
    const SReplyTarget b = host(2, 20);
    std::vector<ESubmit> outcomes;
    for (int i = 0; i < 20; ++i) outcomes.push_back(r.submit(a, "a" + std::to_string(i)));
    const size_t queued = std::count(outcomes.begin(), outcomes.end(), ESubmit::Queued);
    EXPECT_EQ(outcomes.front(), ESubmit::Sent);
    EXPECT_EQ(queued, CPassThroughGate::kQueuePerSource);
    EXPECT_EQ(static_cast<size_t>(std::count(outcomes.begin(), outcomes.end(), ESubmit::Busy)),
              20 - 1 - CPassThroughGate::kQueuePerSource);
    EXPECT_EQ(r.submit(b, "b"), ESubmit::Queued);

    std::vector<SReplyTarget> answered;
    for (size_t i = 0; i < 1 + queued + 1; ++i) answered.push_back(*r.gate.answer(r.now));
    EXPECT_EQ(answered.back(), b);
    EXPECT_EQ(r.sent.back(), "b");
    EXPECT_EQ(r.sent.size(), 1 + queued + 1);
    EXPECT_EQ(r.gate.stats().refused, 20 - 1 - CPassThroughGate::kQueuePerSource);
}

TEST(PassThroughGate, AnUnansweredRequestGivesWayAfterItsWaitAndItsLateAnswerIsDropped) {
    Route r;
    const SReplyTarget a = host(1, 10);
    const SReplyTarget b = host(2, 20);
    EXPECT_EQ(r.submit(a, "a"), ESubmit::Sent);
    EXPECT_EQ(r.submit(b, "b"), ESubmit::Queued);
    EXPECT_EQ(r.gate.expire(r.now + CPassThroughGate::kAnswerWait - std::chrono::milliseconds(1)), 0u);
    EXPECT_EQ(r.sent.size(), 1u);
    const Clock::time_point later = r.now + CPassThroughGate::kAnswerWait;
    EXPECT_EQ(r.gate.expire(later), 1u);
    EXPECT_EQ(r.sent, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.gate.answer(later), b) << "what comes now answers b";
    EXPECT_FALSE(r.gate.answer(later + CPassThroughGate::kAnswerWait).has_value()) << "too late for anyone";
    EXPECT_EQ(r.gate.stats().unowned, 1u);
    EXPECT_EQ(r.gate.stats().timedOut, 1u);
}

TEST(PassThroughGate, AClaimTakesAnswersWithoutWaitingAndGivesWay) {
    Route r;
    const SReplyTarget a = host(1, 10);
    const SReplyTarget b = host(2, 20);
    r.gate.claim(a, r.now);
    EXPECT_EQ(r.gate.owner(), a);
    EXPECT_EQ(r.submit(b, "b"), ESubmit::Sent) << "a claim never holds a request back";
    r.gate.claim(a, r.now);
    EXPECT_EQ(r.gate.owner(), b) << "nor takes a request's answers";
    EXPECT_EQ(r.gate.answer(r.now), b);
}

// A request sent at once is the caller's to send (it keeps its place among
// the caller's other output); only one that waits is sent by the gate.
TEST(PassThroughGate, ARequestThatGoesAtOnceIsLeftToItsCallerAndOneThatWaitsIsSentOnItsTurn) {
    Route r;
    const SReplyTarget a = host(1, 10);
    const SReplyTarget b = host(2, 20);
    auto later = [&r](const std::string& what) { return [&r, what] { r.sent.push_back(what); }; };
    EXPECT_EQ(r.gate.request(a, later("a"), r.now), ESubmit::Sent);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.gate.request(b, later("b"), r.now), ESubmit::Queued);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.gate.answer(r.now), a);
    EXPECT_EQ(r.sent, std::vector<std::string>{"b"});
    EXPECT_EQ(r.gate.answer(r.now), b);
}
