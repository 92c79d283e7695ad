/*
 * Runs the HTTP server on a thread of its own and hands the manager's other calls to the mail, raw
 * socket and websocket objects it owns. Routes gather in a map until a start builds a new server,
 * copies them in and launches the thread that binds and listens, so a route added later waits for
 * the next start. Start, stop and the state queries take one lifecycle claim, while atomic flags
 * carry progress between the listening thread and the one that stops it.
 */
#include "monitor/CommManager.h"

#include <chrono>

#include "core/threads/ThreadName.h"
#include "monitor/HttpBoundedServer.h"
#include "monitor/MonitorLog.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

// The library's server object makes the process ignore SIGPIPE when it is
// built: from here on a write to a peer that has gone only fails.
CHttpServerThread::CHttpServerThread() : m_server(std::make_unique<CBoundedHttpServer>(m_limits)) {}

CHttpServerThread::~CHttpServerThread() { stopHttp(); }

void CHttpServerThread::addHttpRoute(int method, const std::string& path, HttpHandler handler) {
    // A second handler for the same method and path replaces the first. The map is written without
    // the lifecycle claim, so no route may be added while startHttp reads it.
    m_routes[method][path] = std::move(handler);
}

void CHttpServerThread::setLimits(const SHttpServerLimits& limits) {
    platform::ScopedClaim lifecycle(m_lifecycle);
    m_limits = limits;
}

bool CHttpServerThread::isListening() const {
    // The claim keeps a start from replacing m_server while it is being asked.
    platform::ScopedClaim lifecycle(m_lifecycle);
    return m_server->is_running();
}

SHttpConnectionCounts CHttpServerThread::connectionCounts() const {
    platform::ScopedClaim lifecycle(m_lifecycle);
    return m_server->counts();
}

void CHttpServerThread::stopHttp() {
    platform::ScopedClaim lifecycle(m_lifecycle);
    stopLocked();
}

void CHttpServerThread::stopLocked() {
    // No thread means never started or already stopped, which makes a repeated stop return at
    // once.
    if (!m_thread) return;
    // Set before the wait below, so a thread that has not yet reached its own check skips the bind
    // and ends.
    m_stopRequested.store(true);
    // Open connections end now, whatever their clients are sending.
    m_server->endConnections();
    // The server may still be binding when the stop comes: ask again until
    // the thread has left its listening loop.
    while (!m_finished.load()) {
        if (m_bound.load() && m_server->is_running()) m_server->stop();
        platform::sleepUnscaled(std::chrono::milliseconds(1));
    }
    // The thread works on a raw pointer to the server, so it must have ended before m_server is
    // replaced or destroyed.
    if (m_thread->joinable()) m_thread->awaitEnd();
    m_thread.reset();
}

void CHttpServerThread::startHttp(int port) {
    platform::ScopedClaim lifecycle(m_lifecycle);
    // Not stopHttp(), which would take the claim already held here a second time.
    stopLocked();
    m_port = port;
    // A fresh server for every start: it serves exactly the current routes.
    m_server = std::make_unique<CBoundedHttpServer>(m_limits);
    CBoundedHttpServer& server = *m_server;
    // Runs ahead of the route lookup; Unhandled lets the request go on to its route, where Handled
    // would end it here.
    server.setPreRouting([](const httplib::Request&, httplib::Response& response) {
        response.set_header("Access-Control-Allow-Origin", "*");
        response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        response.set_header("Access-Control-Allow-Headers", "*");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The handlers are copied, not moved, so the same routes are there for the next start.
    for (const auto& [method, routes] : m_routes) {
        for (const auto& [path, handler] : routes) {
            if (method == 1) {
                server.Post(path, handler);
            } else if (method == 0) {
                server.Get(path, handler);
            }
        }
    }
    // Answers a browser's preflight request, which it may then cache for 86400 seconds, one day.
    server.Options(".*", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
        response.set_header("Access-Control-Max-Age", "86400");
    });
    // Reset before the thread exists. Done after, it could wipe out the new thread's m_finished
    // and leave the next stop waiting forever; a leftover m_stopRequested would make the thread
    // quit without binding.
    m_stopRequested.store(false);
    m_bound.store(false);
    m_finished.store(false);
    m_thread = std::make_unique<platform::Thread>([this, raw = m_server.get(), port] { startHttpServer(raw, port); });
}

void CHttpServerThread::startHttpServer(CBoundedHttpServer* server, int port) {
    setThreadName("httpServer");
    if (!m_stopRequested.load()) {
        if (!server->bindTo("0.0.0.0", port)) {
            monitorlog::write(logging::Level::error, "startHttpServer: listen on 0.0.0.0:%d failed", port);
        } else {
            // Listens even when a stop came meanwhile: only the library's
            // stop(), which the stopping thread calls once this runs, closes
            // the bound socket.
            m_bound.store(true);
            // Blocks for as long as the server listens.
            if (!server->listen_after_bind()) {
                monitorlog::write(logging::Level::error, "startHttpServer: listening on 0.0.0.0:%d failed", port);
            }
        }
    }
    // Reached on each way out, also after a failed bind or an early stop, because stopLocked waits
    // for it.
    m_finished.store(true);
}

CommManager::CommManager() : m_httpServer(new CHttpServerThread()), m_websocketServer(new CWebsocketServer()) {}

CommManager::~CommManager() {
    // Goes first: its destructor stops serving and joins the thread, so no HTTP handler runs while
    // the other objects are deleted. Those never made are null, which delete accepts.
    delete m_httpServer;
    m_httpServer = nullptr;
    delete m_emailSender;
    m_emailSender = nullptr;
    delete m_rawSocketManager;
    m_rawSocketManager = nullptr;
    delete m_websocketServer;
    m_websocketServer = nullptr;
}

void CommManager::setWebsocketRecvCallback(CWebsocketServer::RecvCallback callback) {
    m_websocketServer->setRecvCallback(std::move(callback));
}
void CommManager::setWebsocketDisconnectCallback(CWebsocketServer::CountCallback callback) {
    m_websocketServer->setDisconnectCallback(std::move(callback));
}
void CommManager::setWebsocketConnectCallback(CWebsocketServer::CountCallback callback) {
    m_websocketServer->setConnectCallback(std::move(callback));
}
void CommManager::startWebsocket(int port) { m_websocketServer->start(port); }
void CommManager::sendWebsocketText(const std::string& text) { m_websocketServer->sendText(text); }

void CommManager::addRawInterface(const std::string& ifname, RawPacketCallback callback) {
    if (m_rawSocketManager == nullptr) m_rawSocketManager = new CRawSocketManager();
    m_rawSocketManager->addInterface(ifname, std::move(callback));
}

bool CommManager::sendRawData(const std::string& ifname, const uint8_t* data, int length) {
    return m_rawSocketManager != nullptr && m_rawSocketManager->send(ifname, data, length);
}

bool CommManager::sendEmail(const SEmailInfo& info) {
    if (m_emailSender == nullptr) m_emailSender = new CEmailSender();
    return m_emailSender->sendEmail(info);
}

void CommManager::addHttpRoute(int method, const std::string& path, HttpHandler handler) {
    m_httpServer->addHttpRoute(method, path, std::move(handler));
}

void CommManager::startHttp(int port) { m_httpServer->startHttp(port); }

void CommManager::stopHttp() { m_httpServer->stopHttp(); }

CommManager* createCommManager() { return new CommManager(); }

void destroyCommManager(CommManager* manager) { delete manager; }
