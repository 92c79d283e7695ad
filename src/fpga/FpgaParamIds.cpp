/*
 * Builds the sets of block ids that the parameter driver matches against its action table to
 * choose which rows run. The order inside the braces does not affect the order of writing, because
 * writeBlocks walks the table and looks ids up in the set. The size does matter: a row's pause
 * applies only when the set holds more ids than its pauseAboveIds, so adding or removing an id can
 * change the timing of a write.
 */
#include "fpga/FpgaParamIds.h"

using B = EFpgaParamBlock;

// writeStartUp writes this set after blanking the outputs and pausing. ScreenEnable is absent;
// enableScreens builds its enable frames without an id set.
FpgaParamBlockSet getStartUpParamIds() {
    return {B::Vsync,          B::LayoutEnable,     B::Layout,           B::FreqMultParam,  B::BitWidth,
            B::FreqMultParam2, B::Reserved6,        B::AddedDelay,       B::Reserved8,      B::ScreenDisable,
            B::DeviceWorkingMode, B::FiberWorkingMode, B::AudioChoice,   B::AudioVolume,    B::FanPwm,
            B::DualDeviceBackup, B::PortArea,       B::PortJoint,        B::DeviceEdid,     B::Background,
            B::Layers,         B::FreqMultArea,     B::NetportBackup,    B::NetportBright,  B::Gamut,
            B::ScreenFreeze,   B::TestMode,         B::TestPattern,      B::LowDelay,       B::Trimming,
            B::CameraCorrect,  B::Reserved43,       B::Fade,             B::PictureAdjust,  B::InputSplice,
            B::InputEdid,      B::Reserved52,       B::Reserved53,       B::VsyncRefresh,   B::GrayRangeExtend,
            B::Reserved57,     B::Reserved58,       B::Reserved59,       B::Reserved60,     B::Reserved61,
            B::Reserved62,     B::InputMosaic,      B::InputHotBackup,   B::VideoFreeze};
}

// Not a superset of the start-up set: ScreenDisable and FanPwm are absent here, as are
// PictureLayers, CanvasSwitchFade and FadeWait.
FpgaParamBlockSet getAllParamIds() {
    return {B::Vsync,          B::LayoutEnable,     B::Layout,           B::FreqMultParam,  B::BitWidth,
            B::FreqMultParam2, B::Reserved6,        B::AddedDelay,       B::Reserved8,      B::PortDisable,
            B::DeviceWorkingMode, B::FiberWorkingMode, B::AudioChoice,   B::AudioVolume,    B::DualDeviceBackup,
            B::PortArea,       B::PortJoint,        B::DeviceEdid,       B::Background,     B::Layers,
            B::FreqMultArea,   B::NetportBackup,    B::NetportBright,    B::Gamut,          B::ScreenEnable,
            B::ScreenFreeze,   B::TestMode,         B::TestPattern,      B::LogoParam,      B::SubtitleParam,
            B::LowDelay,       B::Trimming,         B::CameraCorrect,    B::Reserved43,     B::Fade,
            B::PictureAdjust,  B::InputSplice,      B::InputEdid,        B::Reserved52,     B::Reserved53,
            B::VsyncRefresh,   B::GrayRangeExtend,  B::Reserved57,       B::Reserved58,     B::Reserved59,
            B::Reserved60,     B::Reserved61,       B::Reserved62,       B::InputMosaic,    B::InputHotBackup,
            B::VideoFreeze,    B::PreviewInputs,    B::PreviewOutputs,   B::PreviewLayers,  B::PreviewSources,
            B::BackgroundParam};
}

// ScreenEnable is the one block here that the start-up set does not hold.
FpgaParamBlockSet getDeleteOGParamIds() {
    return {B::Vsync,        B::LayoutEnable, B::Layout,        B::BitWidth,     B::AudioChoice, B::PortArea,
            B::Layers,       B::NetportBright, B::ScreenEnable, B::ScreenFreeze, B::TestMode,    B::TestPattern,
            B::Trimming,     B::CameraCorrect, B::Reserved43,   B::Fade};
}

FpgaParamBlockSet getOutputPortAreaParamIds() { return {B::PortArea}; }

FpgaParamBlockSet getPreviewBoardParamIds() {
    return {B::PreviewInputs, B::PreviewOutputs, B::PreviewLayers, B::PreviewSources};
}

FpgaParamBlockSet getPresetLoadParamIds(int flag) {
    FpgaParamBlockSet ids{B::AudioChoice, B::Layers, B::Fade, B::PictureLayers};
    // Only bit 0 is tested: flag 1 or 3 gives seven ids, flag 0 or 2 gives four.
    if ((flag & 1) != 0) ids.insert({B::NetportBright, B::Gamut, B::PictureAdjust});
    return ids;
}

FpgaParamBlockSet getCanvasSwitchParamIds(int fadeFlag, int waitFlag) {
    FpgaParamBlockSet ids{B::Vsync,         B::BitWidth, B::AudioChoice,   B::DualDeviceBackup, B::Layers,
                     B::NetportBright, B::Gamut,    B::PictureAdjust, B::PictureLayers};
    // Exactly one of the two fade blocks joins the nine above, so the result has ten ids, or
    // eleven with FadeWait.
    ids.insert((fadeFlag & 1) != 0 ? B::CanvasSwitchFade : B::Fade);
    // Takes effect through wrapInBatch, so it changes nothing when no group row returns frames.
    if ((waitFlag & 1) != 0) ids.insert(B::FadeWait);
    return ids;
}
