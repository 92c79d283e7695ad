#include "util/Service.h"

#include "platform/Log.h"

namespace service {

namespace {

std::mutex g_logsMutex;
std::vector<const CUnwired*>& logs() {
    static auto* all = new std::vector<const CUnwired*>();  // never destroyed: the logs live until exit
    return *all;
}

}  // namespace

CUnwired::CUnwired(const char* layer) : m_layer(layer) {
    std::lock_guard<std::mutex> lock(g_logsMutex);
    logs().push_back(this);
}

std::vector<const CUnwired*> unwiredLogs() {
    std::lock_guard<std::mutex> lock(g_logsMutex);
    return logs();
}

std::map<std::string, uint64_t> CUnwired::counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void CUnwired::note(const char* operation) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = ++m_calls[operation] == 1;
    }
    if (first) logging::warn("{} service not wired: {}", m_layer, operation);
}

uint64_t CUnwired::calls(const std::string& operation) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
}

}  // namespace service
