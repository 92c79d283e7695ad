#pragma once
// The FPGA parameter blocks: every part of the FPGA's configuration that a
// change of the model can make the driver rewrite, by its one-byte id. The
// list below is the only place an id is written as a number: the enum, the
// name table and every set callers hand to the driver come from it. What
// each block makes the driver send is its row in fpga/FpgaParamActions.cpp;
// the predefined sets are in fpga/FpgaParamIds.cpp. Plain values, any thread.

#include <cstdint>
#include <set>
#include <span>
#include <string>

// X(name, id), in id order; the comment says what the driver sends for it.
// Blocks without frames of their own are members of predefined sets or are
// written by callers ahead of a builder.
// clang-format off
#define TAMRIK_FPGA_PARAM_BLOCKS(X) \
    X(Vsync, 0)              /* vsync frames; preview source list */ \
    X(LayoutEnable, 1)       /* layer enable of each group, receiving-card broadcast */ \
    X(Layout, 2)             /* receiving-card layout of the ports */ \
    X(FreqMultParam, 3)      /* frequency multiplication parameters */ \
    X(BitWidth, 4)           /* output bit width; preview source list */ \
    X(FreqMultParam2, 5)     /* frequency multiplication parameters, as 3 */ \
    X(Reserved6, 6)          /* no frames */ \
    X(AddedDelay, 7)         /* added delay counts */ \
    X(Reserved8, 8)          /* no frames */ \
    X(PortDisable, 9)        /* output-port disable bitmaps */ \
    X(ScreenDisable, 10)     /* screen disable */ \
    X(DeviceWorkingMode, 12) /* device working mode */ \
    X(FiberWorkingMode, 13)  /* fibre working mode */ \
    X(HotBackupScaling, 14)  /* modifier: the scaler frames follow hot backup */ \
    X(AudioChoice, 15)       /* audio source choice */ \
    X(AudioVolume, 16)       /* audio volume */ \
    X(FanPwm, 17)            /* fan duty (sysfs, no frame) */ \
    X(DualDeviceBackup, 18)  /* input signal backup way of each group */ \
    X(PortArea, 19)          /* output-port areas; splice; frequency multiplication area */ \
    X(PortJoint, 20)         /* output-port areas */ \
    X(DeviceEdid, 21)        /* no frames yet */ \
    X(Background, 22)        /* canvas size; frequency multiplication area */ \
    X(Layers, 23)            /* vsync, audio choice, hot backup, splice, transparency, preview sources */ \
    X(LayerAlpha, 24)        /* transparency */ \
    X(FreqMultArea, 25)      /* output-port areas; frequency multiplication area */ \
    X(NetportBackup, 26)     /* net-port backup bitmaps */ \
    X(NetportBright, 27)     /* net-port brightness and colour */ \
    X(Gamut, 28)             /* gamut conversion, then net-port brightness */ \
    X(ScreenEnable, 29)      /* screen enable */ \
    X(ScreenFreeze, 30)      /* screen and video freeze */ \
    X(TestMode, 31)          /* test mode */ \
    X(TestPattern, 32)       /* test mode and test colour */ \
    X(Stereo3DEnable, 33)    /* vsync; splice; frequency multiplication area and parameters */ \
    X(Stereo3DOrder, 35)     /* no frames yet */ \
    X(Stereo3DMode, 36)      /* vsync; splice; frequency multiplication area */ \
    X(LogoParam, 37)         /* OSD logo parameters */ \
    X(LogoImage, 38)         /* OSD logo pictures */ \
    X(SubtitleParam, 39)     /* subtitle parameters */ \
    X(LowDelay, 40)          /* zero or low delay */ \
    X(Trimming, 41)          /* trimming and crosshair */ \
    X(CameraCorrect, 42)     /* camera correction */ \
    X(Reserved43, 43)        /* no frames */ \
    X(Fade, 44)              /* fade in and out */ \
    X(PictureAdjust, 45)     /* picture adjustment of the group */ \
    X(CanvasSwitchFade, 46)  /* fade in and out, canvas-switch form (before 44) */ \
    X(FadeWait, 47)          /* modifier: the batch start waits for the fade */ \
    X(BlackLevel, 48)        /* no frames yet */ \
    X(HighlightShadow, 49)   /* no frames yet */ \
    X(InputSplice, 50)       /* splice: input splice and scalers */ \
    X(InputEdid, 51)         /* input EDIDs to the video controller and the FPGA */ \
    X(Reserved52, 52)        /* no frames */ \
    X(Reserved53, 53)        /* no frames */ \
    X(VsyncRefresh, 54)      /* vsync frames */ \
    X(GrayRangeExtend, 56)   /* gray-range extension of the input videos */ \
    X(Reserved57, 57)        /* no frames */ \
    X(Reserved58, 58)        /* no frames */ \
    X(Reserved59, 59)        /* no frames */ \
    X(Reserved60, 60)        /* no frames */ \
    X(Reserved61, 61)        /* no frames */ \
    X(Reserved62, 62)        /* no frames */ \
    X(InputMosaic, 63)       /* splice */ \
    X(InputHotBackup, 64)    /* hot backup: pairs and their scalers */ \
    X(VideoFreeze, 65)       /* screen and video freeze, as 30 */ \
    X(PreviewInputs, 66)     /* preview-board input list */ \
    X(PreviewOutputs, 67)    /* preview-board output information */ \
    X(PreviewLayers, 68)     /* preview-board layer list */ \
    X(PreviewSources, 69)    /* preview-board source list */ \
    X(BackgroundParam, 70)   /* hot backup; splice; background picture parameters */ \
    X(BackgroundImage, 71)   /* background pictures */ \
    X(PictureLayers, 72)     /* hot backup; splice; current picture layers */
// clang-format on

#define TAMRIK_FPGA_BLOCK_ENUM(name, id) name = id,
enum class EFpgaParamBlock : uint8_t { TAMRIK_FPGA_PARAM_BLOCKS(TAMRIK_FPGA_BLOCK_ENUM) };
#undef TAMRIK_FPGA_BLOCK_ENUM

// The blocks one write asks for; only membership matters.
using FpgaParamBlockSet = std::set<EFpgaParamBlock>;

constexpr uint8_t fpgaParamBlockId(EFpgaParamBlock block) { return static_cast<uint8_t>(block); }

// Every listed block, in id order.
std::span<const EFpgaParamBlock> allFpgaParamBlocks();
// The block's name ("NetportBright"); null for an id the list does not have.
const char* fpgaParamBlockName(EFpgaParamBlock block);
// "27:NetportBright" for logs; the bare id for an id the list does not have.
std::string fpgaParamBlockText(EFpgaParamBlock block);
// The blocks of a set, ascending, each as fpgaParamBlockText, joined by
// separator; empty for an empty set.
std::string fpgaParamBlockList(const FpgaParamBlockSet& blocks, const char* separator = ",");
