#include "util/Service.h"

#include "platform/Log.h"

namespace service {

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

uint64_t CUnwired::totalCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t total = 0;
    for (const auto& [name, count] : m_calls) total += count;
    return total;
}

}  // namespace service
