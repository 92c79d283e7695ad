#pragma once
// The machinery behind each layer's service interface: what a lower module
// needs from the modules above it is one abstract class, installed once by
// the composition root (src/app) before the loop runs. Until then a default
// "unwired" implementation answers: it logs one warning per operation name
// and counts every call, so that nothing upward is skipped silently.
//
// Thread-safe: the installed pointer is atomic; installers run before the
// threads that call the service, and tests swap it through CScopedService.

#include <atomic>
#include <cstdint>
#include <map>
#include "platform/Locks.h"
#include <string>
#include <vector>

namespace service {

// The call log of one interface's unwired default. Every log registers
// itself (see unwiredLogs), so that a wiring check can read them all.
class CUnwired {
public:
    explicit CUnwired(const char* layer);
    CUnwired(const CUnwired&) = delete;
    CUnwired& operator=(const CUnwired&) = delete;

    // Counts the call; the first call of an operation logs a warning.
    void note(const char* operation);
    uint64_t calls(const std::string& operation) const;
    // Every operation called so far with its count.
    std::map<std::string, uint64_t> counts() const;
    const char* layer() const { return m_layer; }

private:
    const char* m_layer;
    mutable platform::Mutex m_mutex;
    std::map<std::string, uint64_t> m_calls;
};

// Every unwired-call log built so far (each slot builds its own on first use).
std::vector<const CUnwired*> unwiredLogs();

// The current implementation of one interface; never empty.
template <class Interface>
class CSlot {
public:
    explicit CSlot(Interface& unwired) : m_unwired(&unwired), m_current(&unwired) {}

    Interface& get() const { return *m_current.load(std::memory_order_acquire); }
    // Installs the implementation (null: the unwired one) and returns the
    // previous one.
    Interface* install(Interface* implementation) {
        return m_current.exchange(implementation != nullptr ? implementation : m_unwired, std::memory_order_acq_rel);
    }
    bool wired() const { return m_current.load(std::memory_order_acquire) != m_unwired; }

private:
    Interface* m_unwired;
    std::atomic<Interface*> m_current;
};

// Installs an implementation for a scope (a test's fake) and puts the
// previous one back at its end.
template <class Interface, Interface* (*Install)(Interface*)>
class CScopedService {
public:
    explicit CScopedService(Interface& implementation) : m_previous(Install(&implementation)) {}
    ~CScopedService() { Install(m_previous); }
    CScopedService(const CScopedService&) = delete;
    CScopedService& operator=(const CScopedService&) = delete;

private:
    Interface* m_previous;
};

}  // namespace service
