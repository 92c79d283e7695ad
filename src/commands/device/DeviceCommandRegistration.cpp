// The command tables of classes 0x00, 0x04 and 0x0B: the rows of every
// family file and the few classes of their own, then the commands whose
// handlers are not built yet as empty stubs, so that their frames are
// accepted (checked, forwarded, dropped) rather than refused as unknown.
// When a command gets its row it takes the number out of the stub list; a
// stub left behind is refused by the factory (logged), never put over the
// real command.

#include "commands/device/DeviceCommandRegistration.h"

#include <algorithm>

#include "commands/base/HostCommand.h"
#include "commands/device/DeviceTables.h"
#include "commands/device/DataBlockRead.h"
#include "commands/device/DeviceProbeCommands.h"
#include "commands/device/FileTransferCommands.h"
#include "commands/device/NetworkCommands.h"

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

}  // namespace

std::vector<uint32_t> deviceOwnClassNumbers() {
    std::vector<uint32_t> numbers{commandEntry<CHostToArmFrame000200>().number};
    for (const SCommandEntry& entry : kClass00Classes) numbers.push_back(entry.number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::span<const uint32_t> deviceStubNumbers00() { return kClass00Stubs; }

void registerReadinessProbeClass() {
    const SCommandEntry probe = commandEntry<CHostToArmFrame000200>();
    CBaseFrameFactory::registerCommand(probe.number, probe.creator);
}

std::vector<std::span<const SCommandRow>> deviceCommandTables() {
    return {networkRows(), loginRows(), backupRows(), factoryResetRows(), workingModeRows(), mcuReportRows(),
            connectionRows(), inputGroupRows(), netportGroupRows(), hotBackupRows(), deviceRecordRows(),
            previewShowRows(), audioRows(), passThroughRows(),
            fileTransferRows(), quickFileRows(), imageLibraryRows(), imageLibPeerAnswerRows(), flashRows(), rcvFileRows()};
}

void registerDeviceCommandClasses00() {
    for (std::span<const SCommandRow> rows : deviceCommandTables()) registerCommandFamily<CHostToArmFrame00>(rows, {}, {});
    registerCommandFamily<CHostToArmFrame00>({}, kClass00Classes, kClass00Stubs);
}

std::vector<std::span<const SCommandRow>> inputVideoCommandTables() {
    return {inputVideoRows(), inputVideoColorRows(), inputVideoClipRows()};
}

std::vector<std::span<const SCommandRow>> outputBoardCommandTables() { return {outputBoardRows()}; }

void registerDeviceCommandClasses04() {
    for (std::span<const SCommandRow> rows : inputVideoCommandTables()) registerCommandFamily<CHostToArmFrame04>(rows, {}, {});
    registerCommandFamily<CHostToArmFrame04>({}, {}, inputVideoStubNumbers());
}

void registerDeviceCommandClasses0b() {
    for (std::span<const SCommandRow> rows : outputBoardCommandTables()) registerCommandFamily<CHostToArmFrame0b>(rows, {}, {});
    registerCommandFamily<CHostToArmFrame0b>({}, {}, outputBoardStubNumbers());
}

void registerDeviceCommandClasses() {
    registerReadinessProbeClass();
    registerDeviceCommandClasses00();
    registerDeviceCommandClasses04();
    registerDeviceCommandClasses0b();
}
