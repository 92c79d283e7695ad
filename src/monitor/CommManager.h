#pragma once
// The communication manager: the one entry point of the service's
// outward-facing web services. It runs the HTTP server that carries the
// monitoring API (routes collected before the start, served with permissive
// cross-origin headers, every OPTIONS request answered 204, every client's
// waits, connections and bytes bounded: HttpBoundedServer.h), and offers the
// mail sender and raw Ethernet sockets, each made on first use, and the
// websocket server (no part of the service calls these yet). The application context creates the manager with
// createCommManager() and destroys it before the monitoring service, whose
// handlers the routes hold.
//
// Routes are added and the server started from one thread at a time (the
// start-up job); handlers run on the server's worker threads.

#include <atomic>
#include <map>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include "platform/Thread.h"

#include "monitor/EmailSender.h"
#include "monitor/HttpRoutes.h"
#include "monitor/HttpServerLimits.h"
#include "monitor/RawSocketManager.h"
#include "monitor/WebsocketServer.h"

class CBoundedHttpServer;

class ICommManager {
public:
    virtual ~ICommManager() = default;
    // method 0 GET, 1 POST (any other code is kept but never served).
    virtual void addHttpRoute(int method, const std::string& path, HttpHandler handler) = 0;
    // (Re)starts the server on the port; the routes are copied into it now.
    virtual void startHttp(int port) = 0;
    // Sends a mail notice (one caller at a time; blocks until sent).
    virtual bool sendEmail(const SEmailInfo& info) = 0;
    // Raw Ethernet frames on named interfaces (the manager is made by the
    // first interface); sendRawData is false without manager or interface.
    virtual void addRawInterface(const std::string& ifname, RawPacketCallback callback) = 0;
    virtual bool sendRawData(const std::string& ifname, const uint8_t* data, int length) = 0;
    // The websocket server: callbacks first, then the start.
    virtual void setWebsocketRecvCallback(CWebsocketServer::RecvCallback callback) = 0;
    virtual void setWebsocketDisconnectCallback(CWebsocketServer::CountCallback callback) = 0;
    virtual void setWebsocketConnectCallback(CWebsocketServer::CountCallback callback) = 0;
    virtual void startWebsocket(int port) = 0;
    virtual void sendWebsocketText(const std::string& text) = 0;
};

// The HTTP server and the thread of its listening loop.
class CHttpServerThread {
public:
    CHttpServerThread();
    // Stops the server; returns once its handlers have ended.
    virtual ~CHttpServerThread();
    CHttpServerThread(const CHttpServerThread&) = delete;
    CHttpServerThread& operator=(const CHttpServerThread&) = delete;

    void addHttpRoute(int method, const std::string& path, HttpHandler handler);
    // The limits of the servers started from now on (tests shorten them).
    void setLimits(const SHttpServerLimits& limits);
    // Stops a running server and starts a fresh one on the port.
    void startHttp(int port);
    // Stops the server, ends its open connections at once and joins its
    // thread; the worker pool has ended when it returns. Harmless when none
    // runs.
    void stopHttp();
    // Whether the listening loop runs (tests).
    bool isListening() const;
    // What the current server did with its connections (tests).
    SHttpConnectionCounts connectionCounts() const;
    int port() const { return m_port; }

private:
    void startHttpServer(CBoundedHttpServer* server, int port);
    void stopLocked();

    // A start (from the start-up job) and a stop (at exit) may come from two
    // threads at once.
    // Start, stop and the server's use one at a time; held across the
    // thread's stop and join, so a claim and not a lock.
    mutable platform::BusyClaim m_lifecycle;
    std::unique_ptr<platform::Thread> m_thread;
    SHttpServerLimits m_limits;
    std::unique_ptr<CBoundedHttpServer> m_server;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{true};
    // Set once the listening socket exists. The library's own flags are
    // invisible to the race checker, so closing the socket from another
    // thread is ordered after its creation through this one.
    std::atomic<bool> m_bound{false};
    int m_port = 0;
    std::map<int, std::map<std::string, HttpHandler>> m_routes;
};

class CommManager : public ICommManager {
public:
    CommManager();
    ~CommManager() override;

    void addHttpRoute(int method, const std::string& path, HttpHandler handler) override;
    void startHttp(int port) override;
    // Stops serving (at exit, before the handlers' owners go).
    void stopHttp();
    // The sender is made by the first call and kept.
    bool sendEmail(const SEmailInfo& info) override;
    void addRawInterface(const std::string& ifname, RawPacketCallback callback) override;
    bool sendRawData(const std::string& ifname, const uint8_t* data, int length) override;
    CRawSocketManager* rawSocketManager() const { return m_rawSocketManager; }
    void setWebsocketRecvCallback(CWebsocketServer::RecvCallback callback) override;
    void setWebsocketDisconnectCallback(CWebsocketServer::CountCallback callback) override;
    void setWebsocketConnectCallback(CWebsocketServer::CountCallback callback) override;
    void startWebsocket(int port) override;
    void sendWebsocketText(const std::string& text) override;
    CWebsocketServer* websocketServer() const { return m_websocketServer; }

    CHttpServerThread* httpServer() const { return m_httpServer; }

private:
    CHttpServerThread* m_httpServer = nullptr;
    CEmailSender* m_emailSender = nullptr;
    CRawSocketManager* m_rawSocketManager = nullptr;
    CWebsocketServer* m_websocketServer = nullptr;
};

CommManager* createCommManager();
void destroyCommManager(CommManager* manager);
