/*
 * Counts the calls that reach an unwired default and lists the logs that hold them; one mutex
 * guards the list, another in each log its counts.
 */
#include "util/Service.h"

#include "platform/Log.h"
#include "platform/Locks.h"

namespace service {

namespace {

platform::Mutex g_logsMutex;
std::vector<const CUnwired*>& logs() {
    static auto* all = new std::vector<const CUnwired*>();  // never destroyed: the logs live until exit
    return *all;
}

}  // namespace

CUnwired::CUnwired(const char* layer) : m_layer(layer) {
    platform::LockGuard lock(g_logsMutex);
    // Nothing takes a log off the list again, so it must outlive every reader of the list.
    logs().push_back(this);
}

std::vector<const CUnwired*> unwiredLogs() {
    platform::LockGuard lock(g_logsMutex);
    return logs();
}

std::map<std::string, uint64_t> CUnwired::counts() const {
    platform::LockGuard lock(m_mutex);
    return m_calls;
}

void CUnwired::note(const char* operation) {
    bool first = false;
    {
        platform::LockGuard lock(m_mutex);
        first = ++m_calls[operation] == 1;
    }
    // Logged outside the lock; the count was raised under it, so only one thread sees 1 and warns.
    if (first) logging::warn("{} service not wired: {}", m_layer, operation);
}

uint64_t CUnwired::calls(const std::string& operation) const {
    platform::LockGuard lock(m_mutex);
    const auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

}  // namespace service
