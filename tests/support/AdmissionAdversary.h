#pragma once
// One adversary for every bounded table hosts share: many addresses each
// holding one entry, with addresses sorting before or after the bystander's
// (as a table keyed by the address in network byte order orders them), and
// forged churn: newcomers from fresh addresses while the attackers keep
// their own entries busier than the bystander's. Each table's test runs the
// same plan through an adapter of its own and asserts the bystander's
// outcome (answered, applied, kept) by count.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::adversary {

enum class ESide { Before, After };

inline const char* sideName(ESide side) { return side == ESide::Before ? "before" : "after"; }

// The bystander: 127.0.0.128 (a loopback address a TCP host can bind).
inline uint32_t bystander() { return htonl(0x7F000080u); }

// The n-th attacker: 127.b.c.d, its own address, sorting before the
// bystander's (d = 1) or after it (d = 200): in network byte order the last
// octet is the most significant byte of the number.
inline uint32_t attacker(ESide side, size_t n) {
    const uint32_t b = 2 + static_cast<uint32_t>(n / 250);
    const uint32_t c = static_cast<uint32_t>(n % 250);
    const uint32_t d = side == ESide::Before ? 1 : 200;
    return htonl(0x7F000000u | (b << 16) | (c << 8) | d);
}

inline std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

// The table under attack, as the adapter drives it.
class ITable {
public:
    virtual ~ITable() = default;
    // The bystander takes its entry (or entries) and uses it.
    virtual void bystanderTakes() = 0;
    // The bystander uses what it holds once more (a frame, a slice).
    virtual void bystanderUses() = 0;
    // One attacker takes an entry of its own from its address.
    virtual void attackerTakes(uint32_t source) = 0;
    // Every attacker uses what it holds: the bystander is now the idlest.
    virtual void attackersUse() {}
};

struct SPlan {
    ESide side = ESide::After;
    bool bystanderFirst = true;  // there before the attack, or arriving in it
    size_t fill = 0;             // attackers holding one each
    size_t rounds = 0;           // rounds of churn
    size_t perRound = 0;         // newcomers each round
};

// Runs the plan: the bystander and the fill, then each round the bystander
// uses its entry, the attackers use theirs, and newcomers from fresh
// addresses come. Returns the attackers' addresses, fill first.
inline std::vector<uint32_t> run(ITable& table, const SPlan& plan) {
    std::vector<uint32_t> sources;
    size_t next = 0;
    if (plan.bystanderFirst) table.bystanderTakes();
    for (size_t i = 0; i < plan.fill; ++i) {
        sources.push_back(attacker(plan.side, next++));
        table.attackerTakes(sources.back());
    }
    if (!plan.bystanderFirst) table.bystanderTakes();
    for (size_t r = 0; r < plan.rounds; ++r) {
        table.bystanderUses();
        table.attackersUse();
        for (size_t i = 0; i < plan.perRound; ++i) {
            sources.push_back(attacker(plan.side, next++));
            table.attackerTakes(sources.back());
        }
    }
    return sources;
}

}  // namespace testsupport::adversary
