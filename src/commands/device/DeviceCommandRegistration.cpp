// The command tables of classes 0x00, 0x04 and 0x0B: the rows of every
// family file and the few classes of their own, then the commands whose
// handlers are not built yet as empty stubs, so that their frames are
// accepted (checked, forwarded, dropped) rather than refused as unknown.
// When a command gets its row it takes the number out of the stub list; a
// stub left behind is refused by the factory (logged), never put over the
// real command.

#include "commands/device/DeviceCommandRegistration.h"

#include "commands/base/HostCommand.h"
#include "commands/device/AudioCommands.h"
#include "commands/device/BackupCommands.h"
#include "commands/device/ConnectionCommands.h"
#include "commands/device/DataBlockRead.h"
#include "commands/device/DeviceProbeCommands.h"
#include "commands/device/DeviceRecordCommands.h"
#include "commands/device/FactoryResetCommands.h"
#include "commands/device/FileTransferCommands.h"
#include "commands/device/FlashCommands.h"
#include "commands/device/HotBackupCommands.h"
#include "commands/device/ImageLibraryCommands.h"
#include "commands/device/InputGroupCommands.h"
#include "commands/device/LoginCommands.h"
#include "commands/device/McuReportCommands.h"
#include "commands/device/NetportGroupCommands.h"
#include "commands/device/NetworkCommands.h"
#include "commands/device/PassThroughCommands.h"
#include "commands/device/PreviewShowCommands.h"
#include "commands/device/QuickFileCommands.h"
#include "commands/device/RcvFileCommands.h"
#include "commands/device/WorkingModeCommands.h"

namespace {

// The commands of class 0x00 with a class of their own (state between
// frames, or an answer of their own), with the heartbeat of class 0x99,
// which shares its base. The readiness probe 0x000200 registers on its own.
const SCommandEntry kClass00Classes[] = {
    commandEntry<CHostToArmFrame000100>(),
    commandEntry<CHostToArmFrame999900>(),
    commandEntry<CHostToArmFrame00eb00>(),
    commandEntry<CHostToArmFrame001600>(),
    commandEntry<CHostToArmFrame000600>(),
};

const uint32_t kClass00Stubs[] = {
    0x000700,
    0x001501, 0x001502, 0x001503, 0x001504, 0x001505, 0x001506, 0x001507, 0x001508, 0x001509,
    0x00150a, 0x001c02,
    0x001f00,
    0x004000, 0x004300,
    0x004d00, 0x005000, 0x005300, 0x005400, 0x005500,
    0x005c00, 0x005d00, 0x005e00, 0x006000,
    0x006100, 0x006701, 0x006702,
    0x006703, 0x006704, 0x006705, 0x006706,
    0x008000, 0x008101, 0x008102, 0x008103, 0x008104, 0x008105, 0x008106, 0x008107, 0x008108,
    0x008109, 0x00810a, 0x00810b, 0x00810c, 0x008140, 0x008405, 0x008406, 0x008407,
    0x009f00, 0x00a000, 0x00a103, 0x00a201, 0x00a202, 0x00a203, 0x00a204,
    0x00a300, 0x00a902, 0x00ee00,
};

const uint32_t kClass04Stubs[] = {
    0x040100, 0x040200, 0x040300, 0x040400, 0x040500, 0x040600, 0x040701, 0x040702, 0x040703, 0x040704,
    0x040705, 0x042001, 0x042002, 0x042003, 0x042004, 0x042005, 0x042006, 0x042007, 0x042008, 0x044000,
    0x044100, 0x044200, 0x044300, 0x044400, 0x044500, 0x044600, 0x044700, 0x044800, 0x044900, 0x044a00,
    0x044b01, 0x044b02, 0x044b03, 0x044b04, 0x044c01, 0x044c02, 0x044c03, 0x044c04, 0x044c05, 0x044d01,
    0x044d02, 0x044d03, 0x044d04, 0x044d05, 0x044d06, 0x044e00, 0x044f00, 0x046001, 0x046002, 0x046010,
    0x046101, 0x046102, 0x046103, 0x048001, 0x04e001, 0x04e002, 0x04e003, 0x04e004, 0x04e005,
};

const uint32_t kClass0bStubs[] = {
    0x0b0100, 0x0b0200, 0x0b3000, 0x0b3100, 0x0b3200, 0x0b3300, 0x0b3401, 0x0b3402, 0x0b3403, 0x0b3601,
    0x0b3602, 0x0b3701, 0x0b3702, 0x0bce00, 0x0bed00,
};

}  // namespace

void registerReadinessProbeClass() {
    const SCommandEntry probe = commandEntry<CHostToArmFrame000200>();
    CBaseFrameFactory::registerCommand(probe.number, probe.creator);
}

std::vector<std::span<const SCommandRow>> deviceCommandTables() {
    return {networkRows(), loginRows(), backupRows(), factoryResetRows(), workingModeRows(), mcuReportRows(),
            connectionRows(), inputGroupRows(), netportGroupRows(), hotBackupRows(), deviceRecordRows(),
            previewShowRows(), audioRows(), passThroughRows(),
            fileTransferRows(), quickFileRows(), imageLibraryRows(), flashRows(), rcvFileRows()};
}

void registerDeviceCommandClasses00() {
    for (std::span<const SCommandRow> rows : deviceCommandTables()) registerCommandFamily<CHostToArmFrame00>(rows, {}, {});
    registerCommandFamily<CHostToArmFrame00>({}, kClass00Classes, kClass00Stubs);
}

void registerDeviceCommandClasses04() { registerCommandFamily<CHostToArmFrame04>({}, {}, kClass04Stubs); }

void registerDeviceCommandClasses0b() { registerCommandFamily<CHostToArmFrame0b>({}, {}, kClass0bStubs); }

void registerDeviceCommandClasses() {
    registerReadinessProbeClass();
    registerDeviceCommandClasses00();
    registerDeviceCommandClasses04();
    registerDeviceCommandClasses0b();
}
