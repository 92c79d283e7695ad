#pragma once
// The machinery behind each layer's service interface: what a lower module
// needs from the modules above it is one abstract class, whose
// implementation the composition root (src/app) hands to the objects that
// use it, from the loop down. An object handed none answers with the
// interface's "unwired" default: it logs one warning per operation name and
// counts every call, so that nothing upward is skipped silently. There is
// no process-wide slot to install an implementation in
// (scripts/check_layers.py refuses one, by kind).
//
// Thread-safe: the call logs count under their own lock.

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

// Every unwired-call log built so far (each interface's default builds its
// own on first use).
std::vector<const CUnwired*> unwiredLogs();

}  // namespace service
