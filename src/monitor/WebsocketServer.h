#pragma once
// A small text-message websocket server (libwebsockets): queued texts go to
// every connected client, and a receive callback may answer the sender of a
// message. The service thread runs the library and every protocol callback
// and does all writes (the send thread hands texts over and wakes it); the
// send queue keeps at most 20 texts, and each client's outbox at most 32,
// each dropping its oldest (outbox drops are counted: droppedTexts()).
//
// A received message is joined from its fragments and cut at 2047 bytes
// (kept terminated); each message reaches the receive callback once. Set
// the callbacks before start(); the connect and disconnect callbacks run
// under the client mutex and must not call sendText().

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include "platform/Thread.h"

struct lws;
struct lws_context;

class CWebsocketServer {
public:
    using RecvCallback = std::function<void(const std::string& text, std::string& reply, bool& replyFlag)>;
    using CountCallback = std::function<void(int clients)>;

    static constexpr size_t kMaxMessageBytes = 2047;
    static constexpr size_t kMaxQueuedTexts = 20;
    // Texts one client may have waiting to be written.
    static constexpr size_t kMaxOutboxTexts = 32;

    CWebsocketServer() = default;
    ~CWebsocketServer();
    CWebsocketServer(const CWebsocketServer&) = delete;
    CWebsocketServer& operator=(const CWebsocketServer&) = delete;

    void start(int port);
    void stop();
    void sendText(const std::string& text);
    void setRecvCallback(RecvCallback callback) { m_recvCallback = std::move(callback); }
    void setDisconnectCallback(CountCallback callback) { m_disconnectCallback = std::move(callback); }
    void setConnectCallback(CountCallback callback) { m_connectCallback = std::move(callback); }

    // Holds the send thread back (tests: fills the queue deterministically).
    void holdSending(bool hold);
    // Whether the context was created and serves (tests).
    bool isServing() const { return m_serving.load(); }
    // Texts dropped from clients' outboxes, in all.
    uint64_t droppedTexts() const { return m_droppedTexts.load(); }
    // The most texts any client has waiting (tests).
    size_t largestOutbox();
    // Texts waiting for the send thread (tests).
    size_t queuedTexts();

    static int protocolCallback(lws* wsi, int reason, void* user, void* in, size_t len);

private:
    struct Client {
        lws* wsi = nullptr;
        std::deque<std::string> outbox;
        std::string incoming;
    };

    void serviceThread(int port);
    void sendThread();
    void broadcast(const std::string& text);
    void addClient(lws* wsi);
    void removeClient(lws* wsi);
    void onReceive(lws* wsi, const char* data, size_t length);
    void onWritable(lws* wsi);
    void onWakeUp();
    // Under the client mutex: queues a text for the client, dropping its
    // oldest when the outbox is full.
    void pushOutboxLocked(Client& client, const std::string& text);
    void wakeService();

    std::unique_ptr<platform::Thread> m_serviceThread;
    std::unique_ptr<platform::Thread> m_sendThread;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_serving{false};
    // Guards the context pointer: a wake-up never meets a destroyed context.
    platform::Mutex m_contextMutex;
    lws_context* m_context = nullptr;
    std::list<Client> m_clients;
    std::deque<std::string> m_queue;
    platform::Mutex m_queueMutex;
    platform::Condition m_queueCond;
    bool m_hold = false;
    platform::Mutex m_clientMutex;
    std::atomic<uint64_t> m_droppedTexts{0};
    RecvCallback m_recvCallback;
    CountCallback m_disconnectCallback;
    CountCallback m_connectCallback;
};
