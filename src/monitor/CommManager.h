#pragma once
// The communication manager: the one entry point of the service's
// outward-facing web services. It runs the HTTP server that carries the
// monitoring API (routes collected before the start, served with permissive
// cross-origin headers, every OPTIONS request answered 204). Only the HTTP
// server is built; the application context creates the manager with
// createCommManager() and destroys it before the monitoring service, whose
// handlers the routes hold.
//
// Routes are added and the server started from one thread at a time (the
// start-up job); handlers run on the server's worker threads.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/HttpRoutes.h"

namespace httplib {
class Server;
}

class ICommManager {
public:
    virtual ~ICommManager() = default;
    // method 0 GET, 1 POST (any other code is kept but never served).
    virtual void addHttpRoute(int method, const std::string& path, HttpHandler handler) = 0;
    virtual void addHttpContentReaderRoute(const std::string& path, HttpContentReaderHandler handler) = 0;
    // (Re)starts the server on the port; the routes are copied into it now.
    virtual void startHttp(int port) = 0;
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
    void addHttpContentReaderRoute(const std::string& path, HttpContentReaderHandler handler);
    // Stops a running server and starts a fresh one on the port.
    void startHttp(int port);
    // Stops the server and joins its thread; the worker pool has ended when
    // it returns. Harmless when none runs.
    void stopHttp();
    // Whether the listening loop runs (tests).
    bool isListening() const;
    int port() const { return m_port; }

private:
    void startHttpServer(httplib::Server* server, int port);
    void stopLocked();

    // A start (from the start-up job) and a stop (at exit) may come from two
    // threads at once.
    mutable std::mutex m_lifecycle;
    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<httplib::Server> m_server;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{true};
    int m_port = 0;
    std::map<int, std::map<std::string, HttpHandler>> m_routes;
    std::map<std::string, HttpContentReaderHandler> m_contentReaderRoutes;
};

class CommManager : public ICommManager {
public:
    CommManager();
    ~CommManager() override;

    void addHttpRoute(int method, const std::string& path, HttpHandler handler) override;
    void addHttpContentReaderRoute(const std::string& path, HttpContentReaderHandler handler) override;
    void startHttp(int port) override;
    // Stops serving (at exit, before the handlers' owners go).
    void stopHttp();

    CHttpServerThread* httpServer() const { return m_httpServer; }

private:
    CHttpServerThread* m_httpServer = nullptr;
};

CommManager* createCommManager();
void destroyCommManager(CommManager* manager);
