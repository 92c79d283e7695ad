#pragma once
// The output-group family's table of contents: its command tables (class
// 0x10), one function per row set, with the numbers it holds and its
// subject, by sub-folder. OutputGroupCommandRegistration.cpp registers them
// with the class's stubs; each file's own comment says what its rows do.
// Main loop thread.

#include <cstdint>
#include <span>

#include "commands/base/HostCommand.h"

// groups/: the groups, their canvas and output ports.
// 0x100c01-0x100c04: create, remove, rename, move a group (OutputGroupLifecycleCommands)
std::span<const SCommandRow> outputGroupLifecycleRows();
// 0x100900, 0x100a00, 0x100b01-03, 0x100d01-02: split lines (SplitLineCommands)
std::span<const SCommandRow> splitLineRows();
// 0x101700, 0x101900, 0x101a00: write batches, canvas lock and switch (BatchCanvasCommands)
std::span<const SCommandRow> batchCanvasRows();
// 0x107000, 0x107300-0x107302: name, canvas size and box distribution (CanvasCommands)
std::span<const SCommandRow> canvasRows();
// 0x10a600, 0x10a801, 0x10a806-0a, 0x10aa01: signal backup, port joint, port areas, layout (OutputPortAreaCommands)
std::span<const SCommandRow> outputPortAreaRows();
// 0x10b001-0x10b501: status, low delay, canvas modes, fades, added delay (CanvasModeCommands)
std::span<const SCommandRow> canvasModeRows();

// presets/: preset scenes, their cycling and scene groups.
// 0x100200-0x100500, 0x100701-08, 0x100712: load, save, edit preset scenes (PresetSceneCommands)
std::span<const SCommandRow> presetSceneRows();
// 0x100601-0x100604: the preset-cycling block (PresetCyclingCommands)
std::span<const SCommandRow> presetCyclingRows();
// 0x100801-0x100806: scene groups (SceneGroupCommands)
std::span<const SCommandRow> sceneGroupRows();

// settings/: one group's screen, picture and timing values.
// 0x101000-0x101600: output, freeze, test pattern, trimming, camera correction (ScreenStateCommands)
std::span<const SCommandRow> screenStateRows();
// 0x105000-0x105b00: brightness and colour adjustment (BrightColorCommands)
std::span<const SCommandRow> brightColorRows();
// 0x105c00-0x106200, 0x106400: colour space and screen calibration (ColorSpaceCommands)
std::span<const SCommandRow> colorSpaceRows();
// 0x106700, 0x106800, 0x106a01-02, 0x106b00: HDR, image-quality mode, black level (PictureQualityCommands)
std::span<const SCommandRow> pictureQualityRows();
// 0x106900: output bit width (PictureQualityCommands)
std::span<const SCommandRow> bitWidthRows();
// 0x106f02, 0x106f10-12, 0x106f20-22: gamma, highlight and shadow (GammaCommands)
std::span<const SCommandRow> gammaRows();
// 0x106d00, 0x106f01, 0x106f03: automatic brightness, colour switch, gamma query (GammaCommands)
std::span<const SCommandRow> autoBrightGammaQueryRows();
// 0x108001-0x108004, 0x108501-04: 3D output and vertical synchronisation (StereoVsyncCommands)
std::span<const SCommandRow> stereoVsyncRows();
// 0x108601-0x108608: frequency multiplication, frame remapping (FreqMultCommands)
std::span<const SCommandRow> freqMultRows();

// layers/: the layers of a group.
// 0x102704-06, 0x102710, 0x102713: move, place, clear, size, aspect ratio (LayerPlacementCommands)
std::span<const SCommandRow> layerPlacementRows();
// 0x102712, 0x102714-17: lock, transparency, source, hide, capacity (LayerAttributeCommands)
std::span<const SCommandRow> layerAttributeRows();

// osd/: subtitles, logos and background images.
// 0x103001, 0x103002, 0x103005, 0x10300c-0d: subtitles and their measuring (SubtitleCommands)
std::span<const SCommandRow> subtitleRows();
// 0x103003-04, 0x103006-08, 0x10300a-0b, 0x103010, 0x103020-21: OSD items (OsdItemCommands)
std::span<const SCommandRow> osdItemRows();
// 0x104003, 0x104006-08, 0x10400d-0e, 0x104010: background images (BackgroundImageCommands)
std::span<const SCommandRow> backgroundImageRows();

