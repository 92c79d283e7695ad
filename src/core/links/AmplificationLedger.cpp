/*
 * Keeps an account of bytes received and sent per address, and lets a send through when the
 * datagram's credit or that account covers it. Both received and admitSend reach the account
 * through entryLocked, which needs the mutex held. Each entry pairs a map record with a node in
 * m_idleOrder, so the two must change together.
 */
#include "core/links/AmplificationLedger.h"
#include "platform/Locks.h"

#include <algorithm>

CAmplificationLedger::Credit CAmplificationLedger::creditFor(size_t bytes) {
    return std::make_shared<std::atomic<uint64_t>>(kFactor * bytes);
}

CAmplificationLedger::SEntry& CAmplificationLedger::entryLocked(uint32_t address) {
    const Clock::time_point at = now();
    // Addresses not heard from for a while are forgotten, oldest first.
    while (!m_idleOrder.empty()) {
        const auto oldest = m_entries.find(m_idleOrder.front());
        if (oldest->first == address || at - oldest->second.lastHeard < kForgetAfter) break;
        m_entries.erase(oldest);
        m_idleOrder.pop_front();
    }
    auto it = m_entries.find(address);
    if (it != m_entries.end()) {
        // Splicing moves the node without invalidating the stored iterator, so place stays good.
        m_idleOrder.splice(m_idleOrder.end(), m_idleOrder, it->second.place);
        it->second.lastHeard = at;
        return it->second;
    }
    const bool full = m_entries.size() >= kAddresses;
    if (full) {
        m_entries.erase(m_idleOrder.front());
        m_idleOrder.pop_front();
    }
    SEntry& entry = m_entries[address];
    entry.allowance = full ? 0 : kAllowance;
    entry.lastHeard = at;
    entry.place = m_idleOrder.insert(m_idleOrder.end(), address);
    return entry;
}

void CAmplificationLedger::received(uint32_t address, size_t bytes) {
    platform::LockGuard lock(m_mutex);
    entryLocked(address).received += bytes;
}

bool CAmplificationLedger::admitSend(uint32_t address, size_t bytes, const Credit& credit) {
    // Asked outside the lock: the proof takes the TCP server's own.
    if (m_proof && m_proof(address)) return true;
    platform::LockGuard lock(m_mutex);
    SEntry& entry = entryLocked(address);
    const uint64_t left = credit ? credit->load() : 0;
    // A new address with its allowance that sent 100 bytes may get 3 * 100 + 4096 = 4396 by
    // account.
    const bool byAccount = entry.sent + bytes <= kFactor * entry.received + entry.allowance;
    if (bytes > left && !byAccount) {
        ++m_refusedSends;
        m_refusedBytes += bytes;
        return false;
    }
    // The credit is drawn down even when the account alone allowed the send; the min stops the
    // unsigned subtraction from wrapping below zero.
    if (credit) credit->store(left - std::min<uint64_t>(left, bytes));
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
