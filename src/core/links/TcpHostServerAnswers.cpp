// The TCP host server's sending side (output threads) and its questions
// about routes and clients (any thread, under the table mutex): the one
// place that decides which client a route names.

#include "core/links/TcpHostServer.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/links/TcpHostClient.h"
#include "platform/Log.h"
#include "util/Network.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

// ---- sending (output threads) ----

void CTcpHostServer::sendDataToHost(const FrameWrapperPtr& frame) {
    if (!frame) return;
    logging::debug("tcp-lif sendDataToHost tcp to send: len={}", frame->bufferSize);
    bufferevent* bev = frame->route.connection;
    ClientPtr client = clientOf(frame->route);
    if (!client) {
        // Answers still in flight for a client that has gone: one line, the
        // rest counted into the next.
        m_goneAnswers.fetch_add(1);
        const CLogBudget::SGrant grant = m_goneAnswerLog.take();
        if (grant.unlogged > 0) {
            logging::warn("tcp-life sendDataToHost interfaceInfo not valid: {} more answers dropped", grant.unlogged);
        }
        if (grant.log) {
            logging::warn("tcp-life sendDataToHost interfaceInfo not valid, bev={}: {}", static_cast<const void*>(bev),
                          frameWrapperToString(frame));
        }
        return;
    }
    bool alive = false;
    answerLeft(client, alive);
    if (!alive) {
        logging::error("STcpClientContext is unable, info:{}", client->ctx.toString());
    } else {
        writeChecked(*client, frame->data, static_cast<size_t>(frame->bufferSize), "sendDataToHost");
    }
    afterDrain(client);
    refreshHeartbeat(bev);
    bool anyDead = false;
    {
        platform::LockGuard lock(m_mutex);
        anyDead = m_deadCount > 0;
    }
    if (anyDead) schedulePrune();
    logging::debug("tcp-lif sendDataToHost tcp sent: len={}", frame->bufferSize);
}

bool CTcpHostServer::writeChecked(SClient& client, const uint8_t* data, size_t length, const char* operation,
                                  bool fromReadCallback) {
    {
        platform::LockGuard lock(m_mutex);
        if (!client.ctx.alive) return false;
    }
    int rc = 0;
    size_t pending = 0;
    bool drainedSince = false;
    {
        // Writers on other threads take the client's lock, then the buffer
        // event's. On the loop, the one thread that frees clients, the client
        // stays alive without its lock.
        platform::UniqueLock io(client.ioMutex, std::defer_lock);
        if (!fromReadCallback && platform::currentThreadId() != m_loopThread.load()) io.lock();
        if (client.closed) return true;
        bufferevent* bev = client.ctx.bev;
        bufferevent_lock(bev);
        evbuffer* output = bufferevent_get_output(bev);
        if (evbuffer_get_length(output) == 0) {
            // Nothing queued before it: straight to the socket, without a turn
            // of the loop; what the socket does not take waits in the buffer.
            const ssize_t n = ::send(bufferevent_getfd(bev), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                length -= static_cast<size_t>(n);
            }
        }
        if (length > 0) rc = bufferevent_write(bev, data, length);
        pending = evbuffer_get_length(output);
        bufferevent_unlock(bev);
        if (pending > kUnsentReadLimit) {
            // Not read, and no producer's next step, until the write callback
            // sees it drained.
            {
                platform::LockGuard lock(m_mutex);
                client.outputFull = true;
            }
            // The loop may have sent it down to the write mark, and run that
            // callback (which found the flag still clear), between the measure
            // and the flag: no callback comes for those bytes again, so the
            // flag would hold the connection for good. Look once more.
            bufferevent_lock(bev);
            const bool drained = evbuffer_get_length(output) <= kUnsentReadLimit / 2;
            bufferevent_unlock(bev);
            if (drained) {
                platform::LockGuard lock(m_mutex);
                client.outputFull = false;
                drainedSince = true;
            }
        }
    }
    if (drainedSince) afterDrain(client.shared_from_this());
    if (rc != 0) logging::error("tcp-life {} write result {} pending {}", operation, rc, pending);
    if (pending <= kOutputHighWater) return true;
    logging::error("tcp-life {} {} stopped reading, {} bytes pending: closing", operation, client.ctx.toString(), pending);
    {
        platform::LockGuard lock(m_mutex);
        markDead(client);
    }
    m_highWaterCloses.fetch_add(1);
    schedulePrune();
    return false;
}

void CTcpHostServer::answerLeft(const ClientPtr& client, bool& alive) {
    platform::LockGuard lock(m_mutex);
    alive = client->ctx.alive;
    if (client->answersWaiting > 0) --client->answersWaiting;
}

void CTcpHostServer::noteAnswerReleased(const SFrameRoute& route) {
    ClientPtr client = clientOf(route);
    if (!client) return;
    bool alive = false;
    answerLeft(client, alive);
    // Its reading and its producers' next steps may go on now.
    afterDrain(client);
}

bool CTcpHostServer::acceptsAnswer(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    if (it == m_clients.end()) return false;
    return it->second->ctx.alive && it->second->answersWaiting < kAnswersWaitingLimit;
}

bool CTcpHostServer::copiesAtLimit(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    if (it == m_clients.end()) return false;
    return it->second->answersWaiting > kRoomAnswers;
}

void CTcpHostServer::noteAnswerQueued(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    if (it == m_clients.end()) return;
    ++it->second->answersWaiting;
}

size_t CTcpHostServer::answersWaiting(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = m_clients.find(route.connection);
    return it == m_clients.end() ? 0 : it->second->answersWaiting;
}

// ---- queries ----

CTcpHostServer::ClientPtr CTcpHostServer::find(bufferevent* bev) {
    platform::LockGuard lock(m_mutex);
    auto it = m_clients.find(bev);
    return it == m_clients.end() ? nullptr : it->second;
}

std::map<bufferevent*, CTcpHostServer::ClientPtr>::iterator CTcpHostServer::findLocked(const SFrameRoute& route) {
    auto it = route.connection == nullptr ? m_clients.end() : m_clients.find(route.connection);
    // A later connection given the same buffer-event address is not the route's.
    if (it != m_clients.end() && route.serial != 0 && route.serial != it->second->serial) return m_clients.end();
    return it;
}

CTcpHostServer::ClientPtr CTcpHostServer::clientOf(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    return it == m_clients.end() ? nullptr : it->second;
}

uint32_t CTcpHostServer::sourceOfRoute(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    return it == m_clients.end() ? 0 : it->second->address;
}

std::shared_ptr<STcpClientContext> CTcpHostServer::clientOfRoute(const SFrameRoute& route) {
    // A copy taken under the lock: the loop changes a client's object and
    // flags (0x0082) while other threads ask.
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    if (it == m_clients.end()) return nullptr;
    return std::make_shared<STcpClientContext>(it->second->ctx);
}

SFrameRoute CTcpHostServer::routeOfCommunicationObject(int object) {
    platform::LockGuard lock(m_mutex);
    for (const auto& entry : m_clients) {
        if (entry.second->ctx.alive && entry.second->ctx.object == object) return tcpRouteOf(entry.second->ctx);
    }
    return {};
}

SFrameRoute CTcpHostServer::uploadObjectRoute() {
    platform::LockGuard lock(m_mutex);
    for (const auto& entry : m_clients) {
        if (entry.second->ctx.object == 7) return tcpRouteOf(entry.second->ctx);
    }
    return {};
}

bool CTcpHostServer::isLocalConnection(const SFrameRoute& route) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    return it != m_clients.end() && route.serial != 0 && isLoopbackAddress(it->second->ctx.ip);
}

std::shared_ptr<STcpClientContext> CTcpHostServer::findTcpClientContext(bufferevent* bev) {
    ClientPtr client = find(bev);
    if (!client) return nullptr;
    return std::shared_ptr<STcpClientContext>(client, &client->ctx);
}

bufferevent* CTcpHostServer::findBevByCommunicationObject(int object) {
    platform::LockGuard lock(m_mutex);
    for (const auto& entry : m_clients) {
        if (entry.second->ctx.alive && entry.second->ctx.object == object) return entry.first;
    }
    return nullptr;
}

std::shared_ptr<STcpClientContext> CTcpHostServer::findUploadObjectContext() {
    platform::LockGuard lock(m_mutex);
    for (const auto& entry : m_clients) {
        if (entry.second->ctx.object == 7) return std::shared_ptr<STcpClientContext>(entry.second, &entry.second->ctx);
    }
    return nullptr;
}

std::vector<STcpClientContext> CTcpHostServer::getActiveUploadClients() {
    std::vector<STcpClientContext> out;
    platform::LockGuard lock(m_mutex);
    for (const auto& entry : m_clients) {
        if (entry.second->ctx.activeUploadData) out.push_back(entry.second->ctx);
    }
    return out;
}

void CTcpHostServer::setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                            bool bUploadDataFromCurrentObject) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    if (it == m_clients.end()) return;
    it->second->ctx.object = object;
    it->second->ctx.activeUploadData = activeUploadData;
    it->second->ctx.bUploadDataFromCurrentObject = bUploadDataFromCurrentObject;
}

bool CTcpHostServer::isCommunicationObject(const SFrameRoute& route, int object) {
    platform::LockGuard lock(m_mutex);
    auto it = findLocked(route);
    return it != m_clients.end() && it->second->ctx.object == object;
}

size_t CTcpHostServer::clientCount() {
    platform::LockGuard lock(m_mutex);
    return m_clients.size();
}
