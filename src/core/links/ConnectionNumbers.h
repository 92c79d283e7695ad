#pragma once
// Connection numbers for host connections. Every server that numbers
// connections is handed the same counter by its owner, so that a number is
// never taken twice and a route never names a later client. Thread-safe.

#include <atomic>
#include <cstdint>

class CConnectionNumbers {
public:
    CConnectionNumbers() = default;
    CConnectionNumbers(const CConnectionNumbers&) = delete;
    CConnectionNumbers& operator=(const CConnectionNumbers&) = delete;

    // The next number: 1, 2, 3 ... (0 is never given: a route without one).
    uint64_t take() { return m_next.fetch_add(1); }

private:
    std::atomic<uint64_t> m_next{1};
};
