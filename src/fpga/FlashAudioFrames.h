#pragma once
// Flash operations on one chip of a pluggable board (addressed through the
// FPGA), and the audio frames: which input's audio each displayed group
// plays, and the speaker and headphone levels. Runs on the caller's thread;
// what reads the board tree runs on the loop that owns it (an upgrader on
// its own thread reads the destination there and sends from its thread).
// Holds no state.

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CBasicData;
class CDeviceSimulator;
class COutputGroup;
class IFpgaWriteReactions;
class IFrameOutput;

// Flash operation codes with a payload of their own.
constexpr uint8_t kFlashOpWriteWord = 0x32;
constexpr uint8_t kFlashOpWritePage = 0x86;  // 256 data bytes
constexpr uint8_t kFlashOpCheck = 0x87;
constexpr size_t kFlashPageSize = 256;

// Where a flash operation on a chip is addressed on the FPGA: read from the
// board tree. None (logged) when the board (other than slot 0xFFFF) is not
// in the tree.
struct SFlashDestination {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t chipIdx = 0;
};
std::optional<SFlashDestination> flashDestination(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType,
                                                  uint8_t chipType, uint8_t chipNumber);
// Command 0x06 to that destination, sent at once. `data` is read only for
// 0x86 (256 bytes) and 0x87 (4 bytes) and may be null otherwise.
void sendFpgaFlashFrame(IFrameOutput& output, const SFlashDestination& to, uint8_t operation, uint32_t address,
                        uint32_t value, const uint8_t* data, uint32_t interval);
// Both at once, for a caller on the loop: nothing when the board (other
// than slot 0xFFFF) is not in the tree.
void sLowUpgrade(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                 uint8_t chipNumber, uint8_t operation, uint32_t address, uint32_t value, const uint8_t* data,
                 uint32_t interval);

// Command 0xC2 per displayed group, and the source the last group with one
// plays (type 0 when no group has a source), which the model records
// (sendAudioChoice).
struct SAudioChoice {
    std::list<FrameWrapperPtr> frames;
    uint8_t appliedType = 0;
    uint64_t appliedSource = 0;
};
// One frame per display group (the group list's displayed()); the sources
// are looked up in the tree.
SAudioChoice buildAudioChoice_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                 const std::vector<COutputGroup*>& displayed);
// The one way the audio choice goes out: built from the parts read, the
// source it applies recorded by the model they belong to (reactions), then
// sent, in one turn of the caller.
void sendAudioChoice(IFrameOutput& output, IFpgaWriteReactions& reactions, const CDeviceSimulator& tree,
                     const CBasicData& device, const std::vector<COutputGroup*>& displayed);
// Command 0xC1: the speaker and headphone levels.
std::list<FrameWrapperPtr> buildAudioVolume_ex(const CBasicData& device);
void sendAudioVolume(IFrameOutput& output, const CBasicData& device);
