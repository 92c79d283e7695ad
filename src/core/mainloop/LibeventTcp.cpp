// The TCP host server's place in the main loop: started at step 8 of run,
// freed first in the teardown, written to by sendDataToHost, and the client
// queries other subsystems make.

#include "core/FrameInput.h"
#include "core/mainloop/Libevent.h"
#include "core/links/TcpHostServer.h"

#include "platform/Log.h"
#include "platform/Locks.h"

void CLibevent::startTcpServer() {
    // The first and third callbacks hold the input itself rather than this object, so the input
    // must outlive the server. The second goes through post(), which refuses work while the loop
    // is not running.
    IFrameInput& input = *m_input;  // handed to run, which starts the server
    auto server = std::make_shared<CTcpHostServer>(
        m_base, m_connectionNumbers, [&input](const FrameWrapperPtr& frame) { input.routeFrame(frame); },
        [this](std::function<void()> work) { return post(std::move(work)); },
        [&input](const SFrameRoute& route) { input.forgetRoute(route); });
    // Only a successful start replaces the requested port with the bound one; after a failure
    // m_tcpPort keeps the value it had. The server is stored below in both cases.
    if (server->createTcpServer(m_tcpPort)) m_tcpPort = server->boundPort();
    // Locked for the hand-over alone: until this assignment tcpServer() returns null, so no other
    // thread meets a server that is still being set up.
    platform::LockGuard lock(m_tcpMutex);
    m_tcpServer = std::move(server);
}

void CLibevent::stopTcpServer() {
    std::shared_ptr<CTcpHostServer> server;
    {
        // The swap leaves null behind, so later lookups find no server and a second stop does
        // nothing. The shutdown runs after the lock is released, and a thread in tcpServer() waits
        // for the swap, not for every client to close.
        platform::LockGuard lock(m_tcpMutex);
        server.swap(m_tcpServer);
    }
    // Frees the listener and every client on this (the loop) thread; a
    // sender still holding the server finds its clients closed.
    if (server) server->shutdown();
}

// Returns a counted reference, or null before the start and after the stop. The caller's copy
// keeps the server object alive through its call even if the loop drops m_tcpServer meanwhile, and
// the lock is not held during that call.
std::shared_ptr<CTcpHostServer> CLibevent::tcpServer() {
    platform::LockGuard lock(m_tcpMutex);
    return m_tcpServer;
}

uint32_t CLibevent::sourceOfTcpRoute(const SFrameRoute& route) {
    auto server = tcpServer();
    return server ? server->sourceOfRoute(route) : 0;
}

void CLibevent::sendDataToTcpHost(const std::shared_ptr<_stFrameWrapper>& frame) {
    if (auto server = tcpServer()) {
        server->sendDataToHost(frame);
        return;
    }
    logging::warn("tcp-life sendDataToHost no TCP server: {}", frameWrapperToString(frame));
}

std::shared_ptr<STcpClientContext> CLibevent::findTcpClientContext(bufferevent* bev) {
    auto server = tcpServer();
    return server ? server->findTcpClientContext(bev) : nullptr;
}

// The result is a bare pointer: the server reference taken here ends on return and does not extend
// the bufferevent's life.
bufferevent* CLibevent::findBevByCommunicationObject(int object) {
    auto server = tcpServer();
    return server ? server->findBevByCommunicationObject(object) : nullptr;
}

std::shared_ptr<STcpClientContext> CLibevent::findUploadObjectContext() {
    auto server = tcpServer();
    return server ? server->findUploadObjectContext() : nullptr;
}

std::vector<STcpClientContext> CLibevent::getActiveUploadClients() {
    auto server = tcpServer();
    return server ? server->getActiveUploadClients() : std::vector<STcpClientContext>{};
}

std::shared_ptr<STcpClientContext> CLibevent::clientOfRoute(const SFrameRoute& route) {
    auto server = tcpServer();
    return server ? server->clientOfRoute(route) : nullptr;
}

SFrameRoute CLibevent::routeOfCommunicationObject(int object) {
    auto server = tcpServer();
    return server ? server->routeOfCommunicationObject(object) : SFrameRoute{};
}

SFrameRoute CLibevent::uploadObjectRoute() {
    auto server = tcpServer();
    return server ? server->uploadObjectRoute() : SFrameRoute{};
}

// With no server the change is dropped without a log line or a result to the caller.
void CLibevent::setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                       bool bUploadDataFromCurrentObject) {
    if (auto server = tcpServer()) {
        server->setCommunicationObject(route, object, activeUploadData, bUploadDataFromCurrentObject);
    }
}

// False also when there is no server, so it does not prove that the client holds another object.
bool CLibevent::isCommunicationObject(const SFrameRoute& route, int object) {
    auto server = tcpServer();
    return server && server->isCommunicationObject(route, object);
}

bool CLibevent::isLocalConnection(const SFrameRoute& route) {
    auto server = tcpServer();
    return server && server->isLocalConnection(route);
}
