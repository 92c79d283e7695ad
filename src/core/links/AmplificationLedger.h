#pragma once
// What the UDP server may send to each source address: an address that has
// not proven it receives (by holding a TCP connection to the device) gets
// back at most kFactor times the bytes it sent, plus a small allowance, so
// a datagram with a forged source cannot turn the device into an amplifier
// aimed at that source. What answering one datagram needs travels with the
// datagram (its route's answer credit, three times its bytes), so no number
// of other sources can take it away; what the ledger keeps of an address is
// forgotten after kForgetAfter without a datagram, so a burst of forged
// sources cannot hold the table for the life of the process. Thread-safe: the receive thread adds what came in,
// the output threads ask before each send.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

#include "platform/Locks.h"
#include "platform/SteadyClock.h"

class CAmplificationLedger {
public:
    // Bytes out per byte in for an unproven address (as QUIC bounds an
    // address it has not validated).
    static constexpr uint64_t kFactor = 3;
    // Bytes an unproven address may get beyond kFactor times what it sent:
    // one data-block answer's worth, so a host's first reads are answered.
    static constexpr uint64_t kAllowance = 4096;
    // Addresses kept; past it the one idle longest is forgotten, and the
    // newcomer starts without the allowance, so that many forged sources
    // cannot each be granted it over and over.
    static constexpr size_t kAddresses = 1024;
    // An address not heard from for this long is forgotten: it starts anew
    // (with the allowance) when it sends again.
    static constexpr std::chrono::seconds kForgetAfter{10};

    using Clock = std::chrono::steady_clock;
    using Credit = std::shared_ptr<std::atomic<uint64_t>>;

    // Whether an address (network byte order) has proven it receives.
    using ProofFn = std::function<bool(uint32_t)>;

    // Before the first send.
    void setProof(ProofFn proof) { m_proof = std::move(proof); }
    // Tests move the clock by hand (before the first datagram).
    void setClock(SteadyClock clock) { m_clock = std::move(clock); }

    // The answer credit of a datagram of `bytes`: kFactor times them.
    static Credit creditFor(size_t bytes);

    // Bytes that arrived from the address.
    void received(uint32_t address, size_t bytes);
    // Whether `bytes` more may go to the address now, as an answer to the
    // datagram whose credit is given (null: none): they may when the credit
    // holds them or when the address's own account does (kFactor times what
    // it sent plus the allowance, less what it got). Counted against both
    // when they may. A proven address may always.
    bool admitSend(uint32_t address, size_t bytes, const Credit& credit = nullptr);

    // Sends refused, and their bytes, since the start.
    uint64_t refusedSends() const;
    uint64_t refusedBytes() const;
    size_t addresses() const;

private:
    struct SEntry {
        uint64_t received = 0;
        uint64_t sent = 0;
        uint64_t allowance = 0;
        Clock::time_point lastHeard{};
        std::list<uint32_t>::iterator place;  // in m_idleOrder
    };
    // With the mutex held: the address's entry, made when missing.
    SEntry& entryLocked(uint32_t address);

    Clock::time_point now() const { return m_clock.now(); }

    ProofFn m_proof;
    SteadyClock m_clock;
    mutable platform::Mutex m_mutex;  // guards everything below
    std::unordered_map<uint32_t, SEntry> m_entries;
    // The addresses, least recently heard first: a flood of forged sources costs each
    // datagram one step, not a search of every address kept.
    std::list<uint32_t> m_idleOrder;
    uint64_t m_refusedSends = 0;
    uint64_t m_refusedBytes = 0;
};
