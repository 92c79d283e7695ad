#pragma once
// The in-process message bus of the monitoring service. A publisher hands a
// message of type T to a named topic; every subscription of that topic for T
// on the same bus gets a copy later, on the bus's delivery thread of T (one
// per message type, started by the first subscription or publish that finds
// its topic). Publishers and subscribers never hold pointers to each other,
// only to the bus, which the monitoring manager owns and hands to them
// (app hands it to the save thread); it outlives every one of them. Its
// delivery threads end with it, dropping what is still queued.
//
// One writer-preferring read/write lock guards every registry of the bus:
// publishes share it, subscribe and unsubscribe take it alone. No handler
// runs under it or on the publisher's thread, so a handler may publish,
// subscribe or unsubscribe. Messages of one type are delivered in publish order; a
// delivery uses the subscriptions of the moment of its publish.
//
// An unsubscribe returns only when no delivery published before it still
// holds that owner, queued or running, so an owner may unsubscribe in its
// destructor and be sure no handler of it runs afterwards. A handler that
// unsubscribes its own owner does not wait on itself: the deliveries still
// queued for that owner then skip it.

#include "platform/Locks.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "platform/Thread.h"
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "monitor/MonitorMessages.h"

// Sort key of a subscription within its topic: lower first, equal keys in
// subscription order.
struct SubscriberOrder {
    int32_t orderMajor = 2;
    int32_t orderMinor = 2;
    bool operator<(const SubscriberOrder& other) const {
        return orderMajor != other.orderMajor ? orderMajor < other.orderMajor : orderMinor < other.orderMinor;
    }
};

template <class T>
struct MessageSubscriber {
    int32_t orderMajor = 2;
    int32_t orderMinor = 2;
    const void* owner = nullptr;  // unsubscribing matches on it alone
    std::function<void(T&)> handler;
};

// The delivery thread of one message type: a FIFO of tasks, each tagged
// with the owners it will call.
class MessageWorker {
public:
    // A task is told which owners were unsubscribed (by a handler of this
    // thread) after it was queued: it skips one subscription of each.
    using Task = std::function<void(const std::vector<const void*>& dropped)>;

    MessageWorker();
    // Ends the thread after the task it runs; queued tasks are dropped.
    ~MessageWorker();
    MessageWorker(const MessageWorker&) = delete;
    MessageWorker& operator=(const MessageWorker&) = delete;

    void post(Task task, std::vector<const void*> owners);
    // Returns once no task posted before this call holds the owner. On the
    // worker's own thread it returns at once and makes the queued tasks skip
    // the owner.
    void release(const void* owner);

private:
    struct Entry {
        uint64_t seq = 0;
        Task task;
        std::vector<const void*> owners;
        std::vector<const void*> dropped;
    };
    void run();
    bool holdsBefore(const void* owner, uint64_t limit) const;

    platform::Mutex m_mutex;
    platform::Condition m_cond;
    platform::Condition m_doneCond;
    std::deque<Entry> m_tasks;
    bool m_stop = false;
    uint64_t m_nextSeq = 0;
    uint64_t m_runningSeq = 0;
    std::vector<const void*> m_runningOwners;  // of the task being run
    platform::ThreadId m_threadId;
    platform::Thread m_thread;
};

class SelfMessager {
public:
    SelfMessager() = default;
    // Ends the delivery threads; every subscriber is gone by then.
    ~SelfMessager() = default;
    SelfMessager(const SelfMessager&) = delete;
    SelfMessager& operator=(const SelfMessager&) = delete;

    template <class T>
    void publish(const std::string& topic, const T& message);
    template <class T>
    void subscribe(const std::string& topic, const MessageSubscriber<T>& subscriber);
    // Removes the owner's first subscription on the topic (of type T).
    template <class T>
    void unsubscribe(const std::string& topic, const MessageSubscriber<T>& subscriber);
    // Whether the delivery thread of T was started.
    template <class T>
    bool hasWorker();

private:
    template <class T>
    using Subscriptions = std::multimap<SubscriberOrder, MessageSubscriber<T>>;

    struct TypeStateBase {
        virtual ~TypeStateBase() = default;
    };
    template <class T>
    struct TypeState : TypeStateBase {
        TypeState() { registry.max_load_factor(1.0f); }
        std::unordered_map<std::string, Subscriptions<T>> registry;
        platform::Mutex workerMutex;
        std::unique_ptr<MessageWorker> worker;
    };

    // Writer-preferring: once a writer waits, no new reader enters.
    struct BusLock {
        int64_t readerCount = 0;
        int64_t writerCount = 0;
        bool writing = false;
        platform::Mutex mutex;
        platform::Condition readCond;
        platform::Condition writeCond;
    };

    template <class T>
    TypeState<T>& state() {
        platform::LockGuard lock(m_typesMutex);
        std::unique_ptr<TypeStateBase>& slot = m_types[std::type_index(typeid(T))];
        if (!slot) slot = std::make_unique<TypeState<T>>();
        return static_cast<TypeState<T>&>(*slot);
    }

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

    struct ReadGuard {
        explicit ReadGuard(SelfMessager& bus) : m_bus(bus) { m_bus.lockRead(); }
        ~ReadGuard() { m_bus.unlockRead(); }
        SelfMessager& m_bus;
    };
    struct WriteGuard {
        explicit WriteGuard(SelfMessager& bus) : m_bus(bus) { m_bus.lockWrite(); }
        ~WriteGuard() { m_bus.unlockWrite(); }
        SelfMessager& m_bus;
    };

    BusLock m_lock;
    // The registries and delivery threads, one per message type; a type's
    // state stays until the bus goes (its worker's thread with it).
    platform::Mutex m_typesMutex;
    std::unordered_map<std::type_index, std::unique_ptr<TypeStateBase>> m_types;
};

template <class T>
void SelfMessager::publish(const std::string& topic, const T& message) {
    TypeState<T>& s = state<T>();
    ReadGuard guard(*this);
    auto it = s.registry.find(topic);
    if (it == s.registry.end()) return;
    auto subscriptions = std::make_shared<std::vector<MessageSubscriber<T>>>();
    std::vector<const void*> owners;
    for (const auto& [order, subscriber] : it->second) {
        subscriptions->push_back(subscriber);
        owners.push_back(subscriber.owner);
    }
    auto copy = std::make_shared<T>(message);
    MessageWorker::Task task = [subscriptions, copy](const std::vector<const void*>& dropped) {
        std::vector<const void*> skip = dropped;
        for (auto& subscriber : *subscriptions) {
            bool skipped = false;
            for (auto d = skip.begin(); d != skip.end(); ++d) {
                if (*d == subscriber.owner) {
                    skip.erase(d);
                    skipped = true;
                    break;
                }
            }
            if (!skipped && subscriber.handler) subscriber.handler(*copy);
        }
    };
    platform::LockGuard lock(s.workerMutex);
    if (!s.worker) s.worker = std::make_unique<MessageWorker>();
    s.worker->post(std::move(task), std::move(owners));
}

template <class T>
void SelfMessager::subscribe(const std::string& topic, const MessageSubscriber<T>& subscriber) {
    TypeState<T>& s = state<T>();
    {
        WriteGuard guard(*this);
        s.registry[topic].emplace(SubscriberOrder{subscriber.orderMajor, subscriber.orderMinor}, subscriber);
    }
    // The type's worker starts with its first subscriber, so that a publish
    // (from the loop among others) finds it and starts no thread.
    platform::LockGuard lock(s.workerMutex);
    if (!s.worker) s.worker = std::make_unique<MessageWorker>();
}

template <class T>
void SelfMessager::unsubscribe(const std::string& topic, const MessageSubscriber<T>& subscriber) {
    TypeState<T>& s = state<T>();
    bool removed = false;
    {
        WriteGuard guard(*this);
        auto it = s.registry.find(topic);
        if (it != s.registry.end()) {
            for (auto sub = it->second.begin(); sub != it->second.end(); ++sub) {
                if (sub->second.owner == subscriber.owner) {
                    it->second.erase(sub);
                    removed = true;
                    break;
                }
            }
        }
    }
    if (!removed) return;
    MessageWorker* worker = nullptr;
    {
        platform::LockGuard lock(s.workerMutex);
        worker = s.worker.get();
    }
    // The worker lives as long as the bus once made.
    if (worker != nullptr) worker->release(subscriber.owner);
}

template <class T>
bool SelfMessager::hasWorker() {
    TypeState<T>& s = state<T>();
    platform::LockGuard lock(s.workerMutex);
    return s.worker != nullptr;
}
