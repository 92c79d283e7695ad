#pragma once
// The numbers of the FPGA parameter batches: a batch's start and end frames
// carry one number, and each batch the next one, going up over the life of
// the FPGA driver that owns them (the FPGA expects them to). The composition
// root builds the one driver, so the numbers go up over the process; a test
// builds its own. Thread-safe: one atomic.

#include <atomic>
#include <cstdint>

class CFpgaBatchNumbers {
public:
    // The number the next batch carries.
    uint32_t current() const { return m_next.load(); }
    // Takes the next number and moves on in one step: a batch built at the
    // same time gets the one after, never a share of this one.
    uint16_t take() { return static_cast<uint16_t>(m_next.fetch_add(1)); }
    // Moves on without taking (a batch whose end was built apart).
    void advance() { m_next.fetch_add(1); }

private:
    std::atomic<uint32_t> m_next{0};
};
