#pragma once
// How every benchmark prints its figures: one line each, after the
// benchmark library's own table of raw times, in the form
//
//   [met]    <what>: <value> <against> (target <= 5 ms)
//   [MISSED] <what>: <value> <against> (target >= 0.25x)
//   [info]   <what>: <value> <against> (no target)
//
// so that each says what it is measured against (a reference measured in the
// same run, or "absolute" for a figure with a fixed target) and, where it
// has a target, whether it met it. A missed target is reported, never a
// failure of the run: the figures move with the machine's load, and
// scripts/bench.sh lists the missed ones at its end. The last line of a
// benchmark counts them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchfig {

// The test command's short run (BENCH_SHORT=1, scripts/bench.sh): each
// benchmark once, to show that it ends and prints its figures, none judged.
// A benchmark's own measuring windows shrink to a fraction of a second.
inline bool shortRun() {
    const char* text = std::getenv("BENCH_SHORT");
    return text != nullptr && text[0] == '1';
}

struct Target {
    enum class Kind { None, AtLeast, AtMost } kind = Kind::None;
    double bound = 0;
};
inline Target atLeast(double bound) { return {Target::Kind::AtLeast, bound}; }
inline Target atMost(double bound) { return {Target::Kind::AtMost, bound}; }

class Figures {
public:
    // Starts the figures section of the named benchmark.
    explicit Figures(const char* bench) : m_bench(bench) { std::printf("\n%s figures:\n", bench); }
    Figures(const Figures&) = delete;
    Figures& operator=(const Figures&) = delete;
    ~Figures() {
        std::printf("%s: %d figures, %d targets met, %d missed\n", m_bench, m_count, m_met, m_missed);
        std::fflush(stdout);
    }

    // A ratio (shown as 1.2345x): against names the reference, e.g. "of zlib
    // crc32's speed (reference time / ours)".
    void ratio(const std::string& what, double value, const std::string& against, Target target = {}) {
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.4fx", value);
        emit(what, shown, value, "x", against, target);
    }
    // A value with its unit ("ms", "wake-ups/s", "%"); against names the
    // reference or says "absolute".
    void value(const std::string& what, double value, const char* unit, const std::string& against,
               Target target = {}) {
        const double magnitude = value < 0 ? -value : value;
        char shown[64];
        const bool whole = value == static_cast<double>(static_cast<long long>(value));
        std::snprintf(shown, sizeof shown,
                      whole || magnitude >= 100 ? "%.0f %s" : magnitude >= 1 ? "%.2f %s" : "%.4f %s", value, unit);
        emit(what, shown, value, std::string(" ") + unit, against, target);
    }

private:
    void emit(const std::string& what, const char* shown, double value, const std::string& unit,
              const std::string& against, Target target) {
        ++m_count;
        const char* tag = "[info]  ";
        char goal[96] = "no target";
        if (target.kind != Target::Kind::None) {
            const bool atLeast = target.kind == Target::Kind::AtLeast;
            const bool met = atLeast ? value >= target.bound : value <= target.bound;
            tag = met ? "[met]   " : "[MISSED]";
            ++(met ? m_met : m_missed);
            std::snprintf(goal, sizeof goal, "target %s %g%s", atLeast ? ">=" : "<=", target.bound, unit.c_str());
        }
        std::printf("  %s %s: %s %s (%s)\n", tag, what.c_str(), shown, against.c_str(), goal);
    }

    const char* m_bench;
    int m_count = 0;
    int m_met = 0;
    int m_missed = 0;
};

// The benchmark library's console table, keeping each run's mean real time
// (in the benchmark's own unit) and counters for the figures.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does.
    TimesReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters) m_counters[run.benchmark_name() + "/" + name] = counter;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The first run whose name begins with prefix; 0 when none ran.
    double time(const std::string& prefix) const {
        for (const auto& [name, t] : m_times)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0;
    }
    double counter(const std::string& prefix, const std::string& counter) const {
        for (const auto& [name, c] : m_counters)
            if (name.rfind(prefix, 0) == 0 && name.size() > counter.size() &&
                name.compare(name.size() - counter.size(), counter.size(), counter) == 0)
                return c.value;
        return 0;
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, benchmark::Counter> m_counters;
};

}  // namespace benchfig
