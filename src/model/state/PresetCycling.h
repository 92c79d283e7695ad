#pragma once
// What the preset-cycling thread and the model exchange: a snapshot of the
// groups' polling scene groups (taken on the loop for a list refresh), one
// cycling step's request and result, and the rule that picks the next
// preset of a scene group. Values; thread-safe as values.

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "core/FpgaParamBlocks.h"

namespace presetcycling {

// A position that names no preset: a new entry, or nothing valid to load.
constexpr uint16_t kNoPosition = 0xFFFF;
// How long the FPGA is given to take in newly sent pictures before the
// preset's other parameters follow.
constexpr std::chrono::milliseconds kPictureSettle{1000};

// How long a preset stays: its interval in seconds, at least one second (a
// zero interval would reload and push uploads to every host without pause).
std::chrono::seconds dwell(uint16_t interval);

// The position after `position` whose preset is valid: the next one up, or
// from the end of the list (or from a position past it) the first valid
// one. kNoPosition when no preset is valid.
uint16_t nextPosition(const std::vector<bool>& valid, uint16_t position);

}  // namespace presetcycling

// One preset of a polling scene group, with whether the group can load it
// (it exists and was saved).
struct SCyclingPreset {
    uint16_t presetId = 0;
    uint16_t interval = 0;
    bool valid = false;
};

struct SCyclingSceneGroup {
    uint16_t id = 0;
    std::vector<SCyclingPreset> presets;

    bool hasValidPreset() const;
};

// One output group and its polling scene groups, in the group's order (the
// first is the one that cycles).
struct SCyclingGroupInfo {
    uint8_t groupIdx = 0;
    std::vector<SCyclingSceneGroup> pollingSceneGroups;
};

// One step of one cycling entry: the preset loaded last and its position.
struct SCyclingStepRequest {
    uint8_t groupIdx = 0;
    uint16_t sceneGroupId = 0;
    int32_t curPresetId = -1;  // -1: nothing loaded yet
    uint16_t position = presetcycling::kNoPosition;
};

struct SCyclingStepResult {
    // The group, its polling scene group and a valid preset were there.
    bool found = false;
    uint16_t position = presetcycling::kNoPosition;
    uint16_t presetId = 0;
    uint16_t interval = 0;
    // A different preset was applied to the group (not the same one again).
    bool loaded = false;
    // The group's own load result, which widens the parameter blocks written.
    bool loadFlag = false;
    // The picture blocks of the applied preset, which the step sends.
    FpgaParamBlockSet pictureBlocks;
    // Pictures went to the FPGA: the step waits before the parameters follow.
    bool picturesSent = false;
};
