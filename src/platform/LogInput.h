#pragma once
// Whose input a thread handles, for the log's budgets (platform/Log.h): the
// lines host input provokes spend the budget of the host that sent it, and
// the service's own lines (no input scope) a budget no host can spend. The
// scope follows the work: whatever queues work for another thread or time
// (the loop's queue, the worker pool, the message bus, a thread's start, a
// job's slot) keeps a CarriedInput with it and runs it under a ResumedInput,
// or wraps it with carryInput. Kept apart from Log.h so that the thread home
// can carry it without the formatting library.

#include <cstdint>
#include <utility>

namespace logging {

// Where host input comes from. Hosts on the network are told apart by their
// IPv4 address (a host's TCP, UDP and HTTP requests share one budget), a
// serial line by its channel; input of an unknown sender is one source.
class InputSource {
public:
    InputSource() = default;
    // An IPv4 address in network byte order (0: unknown).
    static InputSource address(uint32_t ipv4) { return InputSource(ipv4 == 0 ? 0 : (uint64_t{1} << 32) | ipv4); }
    // A non-network channel (a serial line), by its channel number.
    static InputSource channel(int32_t channel) {
        return InputSource((uint64_t{2} << 32) | static_cast<uint32_t>(channel));
    }
    uint64_t key() const { return m_key; }
    bool operator==(const InputSource&) const = default;

private:
    friend class CarriedInput;
    explicit InputSource(uint64_t key) : m_key(key) {}
    static InputSource fromKey(uint64_t key) { return InputSource(key); }
    uint64_t m_key = 0;
};

// While one lives, the thread handles host input from `source`: its info
// lines are budgeted, and every budgeted line spends that source's share.
// Nests; the innermost wins.
class InputScope {
public:
    InputScope() : InputScope(InputSource()) {}
    explicit InputScope(InputSource source);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;

private:
    bool m_wasInput;
    uint64_t m_wasSource;
};
// Whether an InputScope lives on this thread.
bool inInputScope();

// The input scope of the thread that made it (or none), to be resumed where
// the work it goes with runs.
class CarriedInput {
public:
    CarriedInput();
    bool fromInput() const { return m_fromInput; }
    InputSource source() const { return m_source; }

private:
    bool m_fromInput;
    InputSource m_source;
};

// For its life the thread handles input as the carried scope did: under the
// same source, or outside every input scope when none was carried (work of
// the service's own runs as such even on a thread that handled input).
class ResumedInput {
public:
    explicit ResumedInput(const CarriedInput& carried);
    ~ResumedInput();
    ResumedInput(const ResumedInput&) = delete;
    ResumedInput& operator=(const ResumedInput&) = delete;

private:
    bool m_wasInput;
    uint64_t m_wasSource;
};

// `work` wrapped to run under the input scope of the caller of carryInput.
template <typename F>
auto carryInput(F&& work) {
    return [carried = CarriedInput(), work = std::forward<F>(work)](auto&&... args) mutable -> decltype(auto) {
        const ResumedInput resumed(carried);
        return work(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace logging
