#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/SelfMessager.h"
#include "support/Waits.h"

namespace bustest {

// A message type of the tests' own, so that each test sees its own worker.
struct SBusTestMessage {
    int value = 0;
};
struct SBusOtherMessage {
    int value = 0;
};

// Collects what handlers saw, in call order.
class BusRecorder {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(what);
        m_cond.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_seen;
};

template <class T>
MessageSubscriber<T> subscriberOf(const void* owner, int major, int minor, std::function<void(T&)> handler) {
    MessageSubscriber<T> s;
    s.orderMajor = major;
    s.orderMinor = minor;
    s.owner = owner;
    s.handler = std::move(handler);
    return s;
}

template <class T>
void dropOwner(SelfMessager& bus, const std::string& topic, const void* owner) {
    MessageSubscriber<T> s;
    s.owner = owner;
    bus.unsubscribe(topic, s);
}

// Waits until every delivery of T published so far has run.
template <class T>
void drain(SelfMessager& bus, const std::string& topic) {
    BusRecorder done;
    int marker = 0;
    bus.subscribe<T>(topic, subscriberOf<T>(&marker, 100, 100, [&](T&) { done.add("x"); }));
    bus.publish(topic, T{});
    ASSERT_TRUE(done.waitFor(1));
    dropOwner<T>(bus, topic, &marker);
}

}  // namespace bustest

using namespace bustest;

TEST(SelfMessager, SubscriptionsAreCalledBySortKeyAndTwiceWhenMadeTwice) {
    SelfMessager bus;
    const std::string topic = "bus.order";
    BusRecorder seen;
    int a = 0, b = 0, c = 0;
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&a, 1, 1, [&](SBusTestMessage&) { seen.add("(1,1)"); }));
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&b, 0, 5, [&](SBusTestMessage&) { seen.add("(0,5)"); }));
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&c, 1, 0, [&](SBusTestMessage&) { seen.add("(1,0)"); }));
    bus.publish(topic, SBusTestMessage{1});
    ASSERT_TRUE(seen.waitFor(3));
    EXPECT_EQ(seen.seen(), (std::vector<std::string>{"(0,5)", "(1,0)", "(1,1)"}));
    for (const void* owner : {static_cast<const void*>(&a), static_cast<const void*>(&b), static_cast<const void*>(&c)}) {
        dropOwner<SBusTestMessage>(bus, topic, owner);
    }

    // The same owner twice: called twice; one unsubscribe removes the earlier.
    BusRecorder twice;
    int owner = 0;
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage&) { twice.add("first"); }));
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage&) { twice.add("second"); }));
    bus.publish(topic, SBusTestMessage{2});
    ASSERT_TRUE(twice.waitFor(2));
    dropOwner<SBusTestMessage>(bus, topic, &owner);
    bus.publish(topic, SBusTestMessage{3});
    ASSERT_TRUE(twice.waitFor(3));
    EXPECT_EQ(twice.seen(), (std::vector<std::string>{"first", "second", "second"}));
    dropOwner<SBusTestMessage>(bus, topic, &owner);

    // Unknown topics, strangers and the wrong type change nothing.
    dropOwner<SBusTestMessage>(bus, "bus.never", &owner);
    int stranger = 0;
    dropOwner<SBusTestMessage>(bus, topic, &stranger);
}

TEST(SelfMessager, AnUnsubscribedTopicOrAWrongTypeFindsNothingToRemove) {
    SelfMessager bus;
    const std::string topic = "bus.types";
    BusRecorder seen;
    int owner = 0;
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage& m) { seen.add(std::to_string(m.value)); }));
    dropOwner<SBusOtherMessage>(bus, topic, &owner);  // another type's registry
    bus.publish(topic, SBusTestMessage{7});
    ASSERT_TRUE(seen.waitFor(1));
    EXPECT_EQ(seen.seen().front(), "7");
    dropOwner<SBusTestMessage>(bus, topic, &owner);
}

TEST(SelfMessager, APublishWithoutSubscriberStartsNoThread) {
    SelfMessager bus;
    bus.publish("mlog_event", EventData{1, "{}"});
    EXPECT_FALSE(bus.hasWorker<EventData>());
}

// A bus is its owner's: a publish reaches the subscriptions of its own bus
// only, a bus's delivery threads end with it, and a bus made afterwards
// starts empty.
TEST(SelfMessager, EachBusDeliversItsOwnSubscriptionsOnly) {
    const std::string topic = "bus.own";
    BusRecorder seen;
    int owner = 0;
    SelfMessager first;
    {
        SelfMessager second;
        first.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage& m) {
            seen.add("first " + std::to_string(m.value));
        }));
        second.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage& m) {
            seen.add("second " + std::to_string(m.value));
        }));
        second.publish(topic, SBusTestMessage{1});
        first.publish(topic, SBusTestMessage{2});
        ASSERT_TRUE(seen.waitFor(2));
        std::vector<std::string> both = seen.seen();
        std::sort(both.begin(), both.end());  // two buses, two delivery threads: no order between them
        EXPECT_EQ(both, (std::vector<std::string>{"first 2", "second 1"}));
        dropOwner<SBusTestMessage>(second, topic, &owner);
    }
    first.publish(topic, SBusTestMessage{3});
    ASSERT_TRUE(seen.waitFor(3));
    EXPECT_EQ(seen.seen().back(), "first 3");
    // A publish that finds no subscription of its topic starts no thread.
    SelfMessager later;
    later.publish(topic, SBusTestMessage{4});
    EXPECT_FALSE(later.hasWorker<SBusTestMessage>());
    dropOwner<SBusTestMessage>(first, topic, &owner);
    EXPECT_EQ(seen.seen().size(), 3u);
}

TEST(SelfMessager, OneTypeKeepsPublishOrderAcrossTopicsAndHandlersPassChangesOn) {
    SelfMessager bus;
    BusRecorder seen;
    int owner = 0;
    bus.subscribe<SBusOtherMessage>("bus.a", subscriberOf<SBusOtherMessage>(&owner, 1, 1, [&](SBusOtherMessage& m) { seen.add("a" + std::to_string(m.value)); }));
    bus.subscribe<SBusOtherMessage>("bus.b", subscriberOf<SBusOtherMessage>(&owner, 1, 1, [&](SBusOtherMessage& m) {
        seen.add("b" + std::to_string(m.value));
        m.value += 100;  // seen by the later subscriber of this delivery only
    }));
    bus.subscribe<SBusOtherMessage>("bus.b", subscriberOf<SBusOtherMessage>(&owner, 2, 2, [&](SBusOtherMessage& m) { seen.add("b'" + std::to_string(m.value)); }));
    SBusOtherMessage message{1};
    for (int i = 0; i < 20; ++i) {
        message.value = i;
        bus.publish(i % 2 == 0 ? "bus.a" : "bus.b", message);
    }
    ASSERT_TRUE(seen.waitFor(30));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0) {
            expected.push_back("a" + std::to_string(i));
        } else {
            expected.push_back("b" + std::to_string(i));
            expected.push_back("b'" + std::to_string(i + 100));
        }
    }
    EXPECT_EQ(seen.seen(), expected);
    EXPECT_EQ(message.value, 19);  // the publisher's copy is untouched
    dropOwner<SBusOtherMessage>(bus, "bus.a", &owner);
    dropOwner<SBusOtherMessage>(bus, "bus.b", &owner);
    dropOwner<SBusOtherMessage>(bus, "bus.b", &owner);
}

// An owner that unsubscribes in its destructor is never called afterwards,
// even with a delivery running and more queued for it.
TEST(SelfMessager, UnsubscribeWaitsUntilNoDeliveryForTheOwnerIsLeft) {
    SelfMessager bus;
    const std::string topic = "bus.lifetime";
    struct Owner {
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
        std::atomic<bool> lateCall{false};
    };
    auto owner = std::make_unique<Owner>();
    Owner* raw = owner.get();
    std::atomic<bool> entered{false};
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(raw, 1, 1, [raw, &entered](SBusTestMessage&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!raw->alive) raw->lateCall = true;
        ++raw->calls;
    }));
    for (int i = 0; i < 5; ++i) bus.publish(topic, SBusTestMessage{i});
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dropOwner<SBusTestMessage>(bus, topic, raw);
    // Every delivery published before the unsubscribe has ended.
    EXPECT_EQ(raw->calls.load(), 5);
    raw->alive = false;
    bus.publish(topic, SBusTestMessage{9});
    drain<SBusTestMessage>(bus, topic);
    EXPECT_FALSE(raw->lateCall.load());
    EXPECT_EQ(raw->calls.load(), 5);
}

// A handler that unsubscribes its own owner does not wait on itself; the
// deliveries still queued for it skip it.
TEST(SelfMessager, AHandlerMayUnsubscribeItsOwnOwner) {
    SelfMessager bus;
    const std::string topic = "bus.self";
    std::atomic<int> calls{0};
    int owner = 0;
    bus.subscribe<SBusTestMessage>(topic, subscriberOf<SBusTestMessage>(&owner, 1, 1, [&](SBusTestMessage&) {
        if (++calls == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            dropOwner<SBusTestMessage>(bus, topic, &owner);
        }
    }));
    for (int i = 0; i < 3; ++i) bus.publish(topic, SBusTestMessage{i});
    drain<SBusTestMessage>(bus, topic);
    EXPECT_EQ(calls.load(), 1);
}

TEST(SelfMessager, TopicNamesComeFromTheFixedTable) {
    EXPECT_EQ(monitorTopicNames().size(), 10u);
    EXPECT_EQ(monitorTopicName(kTopicMonitorPipeline), "MonitorPipeline");
    EXPECT_EQ(monitorTopicName(kTopicMonitorInfoSaveParams), "MonitorInfoSaveParams");
    EXPECT_EQ(monitorTopicName(0x90110), "");
    EXPECT_EQ(MonitorMessage::tagMonitorSwitch::fromWord(0x101).enableCaptureRecv, 1);
    EXPECT_EQ(MonitorMessage::tagMonitorSwitch::fromWord(0x01000000).enableCaputreBoard, 1);
    EXPECT_EQ((MonitorMessage::tagMonitorSwitch{1, 0, 1, 0}.toWord()), 0x10001u);
}

// The worker ends at once when idle; during a task it ends after that task,
// dropping what is still queued.
TEST(MessageWorker, StopsAtOnceWhenIdleAndDropsQueuedTasks) {
    // Ends at all: an idle worker sleeps on its condition, so only a worker
    // that missed its stop reaches the event wait.
    auto idleEnded = std::async(std::launch::async, [] { MessageWorker idle; });
    EXPECT_EQ(idleEnded.wait_for(std::chrono::milliseconds(testsupport::kEventWaitMs)), std::future_status::ready);

    std::atomic<int> ran{0};
    std::atomic<bool> entered{false};
    {
        MessageWorker worker;
        worker.post([&](const std::vector<const void*>&) {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++ran;
        }, {});
        for (int i = 0; i < 3; ++i) worker.post([&](const std::vector<const void*>&) { ++ran; }, {});
        while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), 1);
}
