// The class-0x10 command table: the real classes by their numbers, then the
// commands of the family that have nothing to do as empty stubs (accepted,
// checked, forwarded, dropped unanswered). A family file that gets its own
// class takes the number out of the stub list.

#include "commands/output_group/OutputGroupCommandRegistration.h"

#include "commands/output_group/BatchCanvasCommands.h"
#include "commands/output_group/LayerAttributeCommands.h"
#include "commands/output_group/LayerPlacementCommands.h"
#include "commands/output_group/OutputGroupLifecycleCommands.h"

namespace {

const SCommandEntry kClass10Commands[] = {
    commandEntry<CHostToArmFrame100c01>(), commandEntry<CHostToArmFrame100c02>(),
    commandEntry<CHostToArmFrame100c03>(), commandEntry<CHostToArmFrame100c04>(),
    commandEntry<CHostToArmFrame101700>(), commandEntry<CHostToArmFrame101900>(),
    commandEntry<CHostToArmFrame101a00>(), commandEntry<CHostToArmFrame102704>(),
    commandEntry<CHostToArmFrame102705>(), commandEntry<CHostToArmFrame102706>(),
    commandEntry<CHostToArmFrame102710>(), commandEntry<CHostToArmFrame102712>(),
    commandEntry<CHostToArmFrame102713>(), commandEntry<CHostToArmFrame102714>(),
    commandEntry<CHostToArmFrame102715>(), commandEntry<CHostToArmFrame102716>(),
    commandEntry<CHostToArmFrame102717>(),
};

// The layer family's commands that do nothing.
const uint32_t kClass10Stubs[] = {
    0x102000, 0x102100, 0x102200, 0x102300, 0x102400, 0x102501,
    0x102502, 0x102503, 0x102504, 0x102601, 0x102701, 0x102702,
};

}  // namespace

void registerOutputGroupCommandClasses() {
    registerCommandFamily<CHostToArmFrame10>(kClass10Commands, kClass10Stubs);
}
