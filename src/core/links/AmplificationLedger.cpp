#include "core/links/AmplificationLedger.h"
#include "platform/Locks.h"

CAmplificationLedger::SEntry& CAmplificationLedger::entryLocked(uint32_t address) {
    auto it = m_entries.find(address);
    if (it != m_entries.end()) {
        m_idleOrder.splice(m_idleOrder.end(), m_idleOrder, it->second.place);
        return it->second;
    }
    const bool full = m_entries.size() >= kAddresses;
    if (full) {
        m_entries.erase(m_idleOrder.front());
        m_idleOrder.pop_front();
    }
    SEntry& entry = m_entries[address];
    entry.allowance = full ? 0 : kAllowance;
    entry.place = m_idleOrder.insert(m_idleOrder.end(), address);
    return entry;
}

void CAmplificationLedger::received(uint32_t address, size_t bytes) {
    platform::LockGuard lock(m_mutex);
    entryLocked(address).received += bytes;
}

bool CAmplificationLedger::admitSend(uint32_t address, size_t bytes) {
    // Asked outside the lock: the proof takes the TCP server's own.
    if (m_proof && m_proof(address)) return true;
    platform::LockGuard lock(m_mutex);
    SEntry& entry = entryLocked(address);
    if (entry.sent + bytes > kFactor * entry.received + entry.allowance) {
        ++m_refusedSends;
        m_refusedBytes += bytes;
        return false;
    }
    entry.sent += bytes;
    return true;
}

uint64_t CAmplificationLedger::refusedSends() const {
    platform::LockGuard lock(m_mutex);
    return m_refusedSends;
}

uint64_t CAmplificationLedger::refusedBytes() const {
    platform::LockGuard lock(m_mutex);
    return m_refusedBytes;
}

size_t CAmplificationLedger::addresses() const {
    platform::LockGuard lock(m_mutex);
    return m_entries.size();
}
