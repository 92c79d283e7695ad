#pragma once
// The device family's table of contents: its command tables (classes 0x00,
// 0x04 and 0x0B), one function per row set, with the numbers it holds and
// its subject. DeviceCommandRegistration.cpp registers them; each file's own
// comment says what its rows do. Main loop thread.

#include <cstdint>
#include <span>

#include "commands/base/HostCommand.h"

// Class 0x00: the device.
// 0x000801-0x000804: a group's quick file (QuickFileCommands)
std::span<const SCommandRow> quickFileRows();
// 0x001000, 0x001100: network record, device name (NetworkCommands)
std::span<const SCommandRow> networkRows();
// 0x001200-0x001400: login flag, account, check (LoginCommands)
std::span<const SCommandRow> loginRows();
// 0x001900, 0x001e01-02, 0x006200, 0x006500: identity records, device EDID (DeviceRecordCommands)
std::span<const SCommandRow> deviceRecordRows();
// 0x001c01, 0x001c03-05: package import and export (FileTransferCommands)
std::span<const SCommandRow> fileTransferRows();
// 0x001d01-02, 0x001d10-13: the image library (ImageLibraryCommands)
std::span<const SCommandRow> imageLibraryRows();
// 0x002001-0x002005, 0x002101: parameter backups (BackupCommands)
std::span<const SCommandRow> backupRows();
// 0x004100, 0x004200, 0x004601: microcontroller reports (McuReportCommands)
std::span<const SCommandRow> mcuReportRows();
// 0x004c01, 0x004c02: audio source and outputs (AudioCommands)
std::span<const SCommandRow> audioRows();
// 0x005100, 0x005200: factory reset, write without blocks (FactoryResetCommands)
std::span<const SCommandRow> factoryResetRows();
// 0x005600-0x005a00: automatic brightness, netport groups (NetportGroupCommands)
std::span<const SCommandRow> netportGroupRows();
// 0x005f01-04, 0x006601-04: input groups and binds (InputGroupCommands)
std::span<const SCommandRow> inputGroupRows();
// 0x006311: what a preview port shows (PreviewShowCommands)
std::span<const SCommandRow> previewShowRows();
// 0x006801, 0x006802: working mode, fibre mode (WorkingModeCommands)
std::span<const SCommandRow> workingModeRows();
// 0x006a01-0x006a05: input hot backup (HotBackupCommands)
std::span<const SCommandRow> hotBackupRows();
// 0x008200: a connection's communication object (ConnectionCommands)
std::span<const SCommandRow> connectionRows();
// 0x008601-0x008604: receiving-card files (RcvFileCommands)
std::span<const SCommandRow> rcvFileRows();
// 0x009e01-07, 0x00a101, 0x00a102, 0x00a104: flash operations, upgrades (FlashCommands)
std::span<const SCommandRow> flashRows();
// 0x00a901, 0x00a903, 0x00cb00, 0x00cd00: bytes passed on (PassThroughCommands)
std::span<const SCommandRow> passThroughRows();
// 0x010100: the image-library peer's answers (ImageLibPeerAnswerCommands)
std::span<const SCommandRow> imageLibPeerAnswerRows();

// Class 0x04: input videos.
// 0x040100-0x040400, 0x040600: name, single clip, EDID, gray range (InputVideoCommands)
std::span<const SCommandRow> inputVideoRows();
// 0x040701-05, 0x046101-03, 0x048001: multi-clips, mosaic, freeze (InputVideoClipCommands)
std::span<const SCommandRow> inputVideoClipRows();
// 0x044000-0x044a00: brightness, colour, balance (InputVideoColorCommands)
std::span<const SCommandRow> inputVideoColorRows();
// The class's numbers registered to do nothing.
std::span<const uint32_t> inputVideoStubNumbers();

// Class 0x0B: output boards and ports.
// 0x0b0200, 0x0b3000-0x0b3403: port brightness, netport areas, layouts, port enables (OutputBoardCommands)
std::span<const SCommandRow> outputBoardRows();
// The class's numbers registered to do nothing.
std::span<const uint32_t> outputBoardStubNumbers();
