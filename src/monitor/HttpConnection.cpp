/*
 * Closes and counts a connection's socket, and derives from a connection's fields what it is
 * waiting for and until when. The deadlines set as a head begins or a connection goes idle are the
 * ones httpHeldUntil later picks from, and the poller turns the nearest into a poll() timeout.
 */
#include "monitor/HttpConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>

#include "core/links/Admission.h"

CHttpSocket& CHttpSocket::operator=(CHttpSocket&& other) noexcept {
    if (this != &other) {
        // Closed and uncounted before the overwrite, or the old descriptor would leak and its
        // count stay too high.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_count = std::exchange(other.m_count, nullptr);
    }
    return *this;
}

void CHttpSocket::holdIn(Count& held) noexcept {
    if (m_fd < 0 || m_count != nullptr) return;
    m_count = &held;
    held.fetch_add(1);
}

void CHttpSocket::close() noexcept {
    if (m_fd < 0) return;
    if (m_count != nullptr) {
        // Uncounted first: whoever sees the close sees the count.
        [[maybe_unused]] const unsigned long long before = m_count->fetch_sub(1);
        assert(before > 0 && "a held connection uncounted twice");
        m_count = nullptr;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    ::close(std::exchange(m_fd, -1));
}

HttpClock::time_point httpDeadlineIn(int ms) { return HttpClock::now() + std::chrono::milliseconds(ms); }

int httpPollTimeout(HttpClock::time_point deadline) {
    // Rounded up: with 0.4 ms left poll() waits 1 ms, where 0 would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - HttpClock::now()).count();
    // Clamped before narrowing; a negative timeout would make poll() wait without end.
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

size_t httpUnsent(const SHttpConnection& connection) { return connection.unsent.size() - connection.unsentFrom; }

bool httpTakesBody(const SHttpConnection& connection) { return connection.headLength > 0 && !connection.drainUntil; }

bool httpInUse(const SHttpConnection& connection, HttpClock::time_point now) {
    // A recent lastUse is not enough: with nothing served, pending or unsent it is not in use.
    const bool used = connection.served > 0 || !connection.pending.empty() || httpUnsent(connection) > 0;
    return used && CAdmission::usedWithin(connection.lastUse, now);
}

HttpClock::time_point httpHeldUntil(const SHttpConnection& connection) {
    // The order decides: an unsent answer outranks a drain and any bytes already pending.
    if (httpUnsent(connection) > 0) return connection.writeDeadline;
    if (connection.drainUntil) return *connection.drainUntil;
    if (connection.pending.empty()) return connection.idleUntil;
    if (connection.headLength > 0) return std::min(connection.bodyDeadline, connection.requestDeadline);
    return std::min(connection.headDeadline, connection.requestDeadline);
}

void httpHeadBegins(SHttpConnection& connection, const SHttpServerLimits& limits) {
    connection.headDeadline = httpDeadlineIn(limits.headTimeoutMs);
    if (connection.served > 0) connection.requestDeadline = httpDeadlineIn(limits.requestTimeoutMs);
}

void httpIdleAgain(SHttpConnection& connection, const SHttpServerLimits& limits) {
    if (connection.drainUntil) return;
    connection.idleUntil = httpDeadlineIn(limits.keepAliveTimeoutMs);
    // With bytes pending httpHeldUntil ignores idleUntil, so without this the previous request's
    // deadlines would apply.
    if (!connection.pending.empty()) httpHeadBegins(connection, limits);
}
