/*
 * Moves texts between the program and its websocket clients over two threads. An outgoing text
 * passes from the send queue, cut at its first NUL by the send thread, into each client's outbox;
 * a wake-up then makes the service thread ask for a writable event per waiting client and write
 * there. An incoming message is gathered per client and handed to the receive callback on the
 * service thread, whose reply takes the same outbox. The queue, the client list and the context
 * pointer each have their own mutex, and no two of them are held together.
 */
#include "monitor/WebsocketServer.h"

#include <libwebsockets.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/MonitorLog.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

namespace {

// The header only forward-declares the library's types, so the reason crosses into the class as an
// int.
int websocketProtocolEntry(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    return CWebsocketServer::protocolCallback(wsi, static_cast<int>(reason), user, in, len);
}

// The entry with the null name ends the list for libwebsockets. The per-session size is 0, so the
// library keeps no data for a connection and the handlers find their client by its wsi in
// m_clients.
const lws_protocols kWebsocketProtocols[] = {
    // A modest receive buffer: longer messages arrive in fragments, joined
    // up to the cut.
    {"my-echo-protoco", websocketProtocolEntry, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

CWebsocketServer::~CWebsocketServer() { stop(); }

// Does nothing while either thread object exists, even if its thread has already ended, so a
// restart needs stop() first. The flag is set before the threads are made because both loops test
// it.
void CWebsocketServer::start(int port) {
    if (m_serviceThread || m_sendThread) return;
    m_running = true;
    m_serviceThread = std::make_unique<platform::Thread>([this, port] { serviceThread(port); });
    m_sendThread = std::make_unique<platform::Thread>([this] { sendThread(); });
}

// Must not run on the service thread, for example from the receive callback: it would wait for its
// own end.
void CWebsocketServer::stop() {
    m_running = false;
    {
        // Taking the mutex after clearing m_running closes a gap: the send thread tests the flag
        // under it, so it either sees the flag cleared or is already waiting when the notify
        // comes.
        platform::LockGuard lock(m_queueMutex);
        m_hold = false;
    }
    m_queueCond.notify_all();
    wakeService();
    if (m_serviceThread) {
        if (m_serviceThread->joinable()) m_serviceThread->awaitEnd();
        m_serviceThread.reset();
    }
    if (m_sendThread) {
        if (m_sendThread->joinable()) m_sendThread->awaitEnd();
        m_sendThread.reset();
    }
    platform::LockGuard lock(m_queueMutex);
    m_queue.clear();
}

// Texts go on queueing while held, up to the queue's bound; one the send thread has already taken
// still goes out. The notify is needed for the release, as the wait tests m_hold only when woken.
void CWebsocketServer::holdSending(bool hold) {
    {
        platform::LockGuard lock(m_queueMutex);
        m_hold = hold;
    }
    m_queueCond.notify_all();
}

size_t CWebsocketServer::largestOutbox() {
    platform::LockGuard lock(m_clientMutex);
    size_t largest = 0;
    for (const Client& c : m_clients) largest = std::max(largest, c.outbox.size());
    return largest;
}

size_t CWebsocketServer::queuedTexts() {
    platform::LockGuard lock(m_queueMutex);
    return m_queue.size();
}

void CWebsocketServer::serviceThread(int port) {
    setThreadName("websocket");
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    // Keeps the low 16 bits: 65616 becomes 80.
    info.port = port & 0xffff;
    info.protocols = kWebsocketProtocols;
    info.gid = -1;
    info.uid = -1;
    info.options = 0;
    // This pointer is how the static protocolCallback() finds its server again.
    info.user = this;
    lws_context* context = lws_create_context(&info);
    // The thread ends here with m_serving still false, which isServing() shows.
    if (context == nullptr) {
        monitorlog::write(logging::Level::error, "Websocket context create error");
        return;
    }
    monitorlog::write(logging::Level::info, "Websocket context create success");
    {
        platform::LockGuard lock(m_contextMutex);
        m_context = context;
    }
    m_serving = true;
    // stop() cancels the wait, so a clear flag is seen at once.
    while (m_running.load()) lws_service(context, 1000);
    m_serving = false;
    platform::sleepUnscaled(std::chrono::milliseconds(10));
    {
        platform::LockGuard lock(m_contextMutex);
        m_context = nullptr;
    }
    // Destroying the context closes the remaining connections, and their events come back through
    // protocolCallback() and lock the client mutex. It must therefore not be held here, and the
    // list is cleared only afterwards.
    lws_context_destroy(context);
    platform::LockGuard lock(m_clientMutex);
    m_clients.clear();
}

int CWebsocketServer::protocolCallback(lws* wsi, int reason, void*, void* in, size_t len) {
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    auto* server = context != nullptr ? static_cast<CWebsocketServer*>(lws_context_user(context)) : nullptr;
    if (server == nullptr) return 0;
    // Each event is one turn of the service thread, through the work
    // boundary (nothing may unwind through libwebsockets): an event whose
    // handling fails (out of memory above all) closes that connection alone
    // (an event of the service's own is dropped), with its line; the thread
    // serves the others.
    const workboundary::EOutcome outcome = workboundary::run("websocket event", [&] {
        switch (reason) {
            case LWS_CALLBACK_ESTABLISHED:
                monitorlog::write(logging::Level::info, "Recv Connection established");
                server->addClient(wsi);
                break;
            // The client stays in the list until LWS_CALLBACK_WSI_DESTROY removes it.
            case LWS_CALLBACK_CLOSED:
                monitorlog::write(logging::Level::info, "WebSocket Service LWS_CALLBACK_CLOSED");
                break;
            case LWS_CALLBACK_RECEIVE:
                server->onReceive(wsi, static_cast<const char*>(in), len);
                break;
            case LWS_CALLBACK_SERVER_WRITEABLE:
                server->onWritable(wsi);
                break;
            case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
                server->onWakeUp();
                break;
            case LWS_CALLBACK_WSI_DESTROY:
                monitorlog::write(logging::Level::info, "WebSocket Service LWS_CALLBACK_WSI_DESTROY");
                server->removeClient(wsi);
                break;
            default:
                break;
        }
    });
    const bool ofAConnection = reason == LWS_CALLBACK_ESTABLISHED || reason == LWS_CALLBACK_RECEIVE ||
                               reason == LWS_CALLBACK_SERVER_WRITEABLE;
    // Returning -1 makes libwebsockets close the connection. A failed receive gives -1, a failed
    // wake-up gives 0, as it belongs to no single client.
    return outcome != workboundary::EOutcome::Done && ofAConnection ? -1 : 0;
}

void CWebsocketServer::addClient(lws* wsi) {
    platform::LockGuard lock(m_clientMutex);
    m_clients.push_back(Client{wsi, {}, {}});
    // The count already includes the new client.
    if (m_connectCallback) m_connectCallback(static_cast<int>(m_clients.size()));
}

void CWebsocketServer::removeClient(lws* wsi) {
    platform::LockGuard lock(m_clientMutex);
    m_clients.remove_if([wsi](const Client& c) { return c.wsi == wsi; });
    if (m_disconnectCallback) m_disconnectCallback(static_cast<int>(m_clients.size()));
}

void CWebsocketServer::onReceive(lws* wsi, const char* data, size_t length) {
    std::string text;
    {
        platform::LockGuard lock(m_clientMutex);
        Client* client = nullptr;
        for (Client& c : m_clients) {
            if (c.wsi == wsi) client = &c;
        }
        if (client == nullptr) return;
        // Bytes past the limit are discarded while the rest of the message is still consumed: with
        // 2000 bytes held, a fragment of 100 adds 47 and the next one nothing.
        if (client->incoming.size() < kMaxMessageBytes && data != nullptr) {
            client->incoming.append(data, std::min(length, kMaxMessageBytes - client->incoming.size()));
        }
        // Both tests are needed: a final frame larger than the receive buffer comes in several
        // pieces, and only the last has no payload left.
        if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0) return;
        text = client->incoming.substr(0, client->incoming.find('\0'));
        client->incoming.clear();
    }
    // The client mutex is released by now, so the callback may call sendText(), which locks it.
    if (!m_recvCallback) return;
    std::string reply;
    bool replyFlag = false;
    m_recvCallback(text, reply, replyFlag);
    if (!replyFlag || reply.empty()) return;
    // The client is looked up again, since the list was unlocked during the callback.
    platform::LockGuard lock(m_clientMutex);
    for (Client& c : m_clients) {
        if (c.wsi == wsi) pushOutboxLocked(c, reply);
    }
    lws_callback_on_writable(wsi);
}

// Writes one text per writable event, as libwebsockets expects, and asks for another event while
// texts remain. The text is moved out under the lock and written without it, so a write does not
// hold up broadcast().
void CWebsocketServer::onWritable(lws* wsi) {
    std::string text;
    bool more = false;
    {
        platform::LockGuard lock(m_clientMutex);
        for (Client& c : m_clients) {
            if (c.wsi != wsi || c.outbox.empty()) continue;
            text = std::move(c.outbox.front());
            c.outbox.pop_front();
            more = !c.outbox.empty();
        }
    }
    if (!text.empty()) {
        const size_t length = text.size();
        // The library puts the frame header into the LWS_PRE bytes in front of the payload, so
        // they must belong to the buffer.
        std::vector<unsigned char> buffer(LWS_PRE + length);
        std::memcpy(buffer.data() + LWS_PRE, text.data(), length);
        lws_write(wsi, buffer.data() + LWS_PRE, length, LWS_WRITE_TEXT);
    }
    if (more) lws_callback_on_writable(wsi);
}

// Asking for a writable event is reserved to the service thread, so broadcast() leaves it to this
// handler.
void CWebsocketServer::onWakeUp() {
    platform::LockGuard lock(m_clientMutex);
    for (Client& c : m_clients) {
        if (!c.outbox.empty()) lws_callback_on_writable(c.wsi);
    }
}

// With no client connected the text is dropped, so a later client does not get old texts. With 20
// queued, the oldest makes room and the count stays at 20.
void CWebsocketServer::sendText(const std::string& text) {
    {
        platform::LockGuard lock(m_clientMutex);
        if (m_clients.empty()) return;
    }
    {
        platform::LockGuard lock(m_queueMutex);
        if (m_queue.size() >= kMaxQueuedTexts) m_queue.pop_front();
        m_queue.push_back(text);
    }
    m_queueCond.notify_all();
}

void CWebsocketServer::sendThread() {
    setThreadName("websocketSend");
    while (m_running.load()) {
        std::string text;
        {
            platform::UniqueLock lock(m_queueMutex);
            m_queueCond.wait(lock, [this] { return !m_running.load() || (!m_hold && !m_queue.empty()); });
            if (!m_running.load()) return;
            text = std::move(m_queue.front());
            m_queue.pop_front();
        }
        bool empty = false;
        // A text that cannot be sent for memory is dropped alone.
        workboundary::run("websocket send", [this, &text, &empty] {
            // A text "ab", NUL, "cd" goes out as "ab"; one that starts with NUL is not sent and
            // leads to the pause below.
            const std::string cut = text.substr(0, text.find('\0'));
            empty = cut.empty();
            if (!empty) broadcast(cut);
        });
        if (empty) platform::sleepUnscaled(std::chrono::milliseconds(100));
    }
}

// The texts go to each client's outbox; the service thread writes them.
void CWebsocketServer::broadcast(const std::string& text) {
    {
        platform::LockGuard lock(m_clientMutex);
        for (Client& c : m_clients) pushOutboxLocked(c, text);
    }
    // Comes after the outboxes are filled, so that onWakeUp() finds the new texts.
    wakeService();
}

// A client that does not read keeps only its newest texts: the oldest one
// goes for each new one past the bound, as in the send queue. These are
// status texts, where the latest matters more than the ones it replaces, and
// a client that is only slow for a moment keeps its connection; one that
// never reads holds at most the bound (plus the one write the library holds)
// until its connection ends.
void CWebsocketServer::pushOutboxLocked(Client& client, const std::string& text) {
    // With 32 texts waiting, a new one pushes out the first and the size stays at 32.
    if (client.outbox.size() >= kMaxOutboxTexts) {
        client.outbox.pop_front();
        m_droppedTexts.fetch_add(1);
    }
    client.outbox.push_back(text);
}

// lws_cancel_service() may be called from another thread; it raises
// LWS_CALLBACK_EVENT_WAIT_CANCELLED on the service thread. Holding the mutex through the call
// keeps that thread from going on to destroy the context meanwhile.
void CWebsocketServer::wakeService() {
    platform::LockGuard lock(m_contextMutex);
    if (m_context != nullptr) lws_cancel_service(m_context);
}
