#pragma once
// The block sets that callers write after start-up, restore, group
// deletion, preset loads and canvas switches (the blocks themselves are
// listed in core/FpgaParamBlocks.h). Each call returns a new set.
// Thread-safe (no state).

#include "core/FpgaParamBlocks.h"

// The start-up write (49 blocks).
FpgaParamBlockSet getStartUpParamIds();
// Every block (56 blocks).
FpgaParamBlockSet getAllParamIds();
// What a deleted output group leaves to rewrite (16 blocks).
FpgaParamBlockSet getDeleteOGParamIds();
FpgaParamBlockSet getOutputPortAreaParamIds();
// The preview board's four lists.
FpgaParamBlockSet getPreviewBoardParamIds();
// After a preset-scene load; flag bit 0 adds the colour and picture blocks.
FpgaParamBlockSet getPresetLoadParamIds(int flag);
// After a canvas switch: bit 0 of fadeFlag picks the canvas-switch fade
// over the plain one; bit 0 of waitFlag adds the fade wait.
FpgaParamBlockSet getCanvasSwitchParamIds(int fadeFlag, int waitFlag);
