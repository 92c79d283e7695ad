#pragma once
// The FPGA parameter-block ids (EFpgaParamBlock) and the id sets that
// callers write after start-up, restore, group deletion, preset loads and
// canvas switches. Each call returns a new set. Thread-safe (no state).

#include <cstdint>

#include "model/output_group/OutputGroup.h"

using EFpgaParamBlock = uint8_t;

// The start-up write (49 ids).
OGParamIdSet getStartUpParamIds();
// Every block (56 ids).
OGParamIdSet getAllParamIds();
// What a deleted output group leaves to rewrite (16 ids).
OGParamIdSet getDeleteOGParamIds();
OGParamIdSet getOutputPortAreaParamIds();
// After a preset-scene load; flag bit 0 adds the colour and picture blocks.
OGParamIdSet getPresetLoadParamIds(int flag, int unused = 0);
// After a canvas switch: bit 0 of fadeFlag picks the canvas-switch fade (46)
// over the plain one (44); bit 0 of waitFlag adds the fade wait (47).
OGParamIdSet getCanvasSwitchParamIds(int fadeFlag, int waitFlag);
