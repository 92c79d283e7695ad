#pragma once
// The firmware information of a parsed package as the hosts read it
// (DB_UpgradeFwInfo): per slot, chip type and chip index, the best program
// of the package for that chip. No state; any thread.

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "model/state/UpgradeFileManager.h"
#include "upgrade/FwFileUnpack.h"

// The chip indexes one program index of a board type and chip type stands for.
using FwChipGroupLookup = std::function<std::set<uint8_t>(uint8_t boardType, uint8_t chipType, uint8_t chipIdx)>;

// A fitting program wins over one that does not, a kind mismatch over a
// version mismatch, and for equal states the first program stays. The group
// comes from the caller's model (an empty lookup: each record its own index).
std::vector<SUpgradeFwRecord> buildUpgradeFwInfo(const std::vector<SFwChipProgram*>& programs,
                                                 const FwChipGroupLookup& group);
