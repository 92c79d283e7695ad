/*
 * Reduces a package's programs to one record per slot, chip type and program index in an ordered
 * map, then copies each record for the chip indexes its group stands for, so the output comes out
 * ascending by slot, chip type and program index.
 */
#include "upgrade/UpgradeFwInfo.h"

#include <map>
#include <tuple>


std::vector<SUpgradeFwRecord> buildUpgradeFwInfo(const std::vector<SFwChipProgram*>& programs,
                                                 const FwChipGroupLookup& group) {
    using Key = std::tuple<uint16_t, uint8_t, uint8_t>;  // slot, chip type, program index
    std::map<Key, SUpgradeFwRecord> best;
    for (const SFwChipProgram* p : programs) {
        if (p == nullptr || p->dataLength() == 0 || p->slotStatus.empty()) continue;
        const uint8_t chipType = static_cast<uint8_t>(chipTypeParse(p->chipType()));
        for (const auto& [slot, state] : p->slotStatus) {
            SUpgradeFwRecord r;
            r.boardType = p->boardType();
            r.chipType = chipType;
            r.chipIdx = p->chipIndex();
            r.versionMajor = static_cast<uint8_t>(p->versionMajor());
            r.versionMinor = static_cast<uint8_t>(p->versionMinor());
            r.build = p->svn();
            r.entryId = slot;
            r.upgradeStatus = static_cast<uint16_t>(state);
            const Key key{slot, chipType, p->chipIndex()};
            auto it = best.find(key);
            if (it == best.end()) {
                best.emplace(key, r);
                continue;
            }
            const uint16_t present = it->second.upgradeStatus;
            const uint16_t next = r.upgradeStatus;
            // State 0 is final, equal states keep the earlier program, and 6 is not replaced by 4;
            // other changes take the newer one. States 4, 6, 4, 0 in package order leave 4, then
            // 6, still 6, then 0.
            if (present != next && present != 0 && !(present == 6 && next == 4)) it->second = r;
        }
    }
    std::vector<SUpgradeFwRecord> out;
    for (const auto& [key, r] : best) {
        // A group of {0, 1} turns one record into two that differ only in chipIdx; an empty group
        // yields none.
        const std::set<uint8_t> indexes =
            group ? group(r.boardType, r.chipType, r.chipIdx) : std::set<uint8_t>{r.chipIdx};
        for (uint8_t idx : indexes) {
            SUpgradeFwRecord copy = r;
            copy.chipIdx = idx;
            out.push_back(copy);
        }
    }
    return out;
}
