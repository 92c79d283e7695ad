// The output group record: construction, the two resets, assignment and the
// partial copies used by the double canvas.

#include "model/output_group/OutputGroup.h"

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "model/ModelServices.h"

#include <cstdio>
#include <cstring>
#include "platform/Locks.h"

#include "model/board/DeviceSimulator.h"

namespace {


// Factory values of the screen's primaries: luminance, x, y of red, green,
// blue and white.
const SOGScreenLxy kScreenLxy{{244.0f, 0.687f, 0.3128f, 584.0f, 0.188f, 0.711f, 55.0f, 0.137f, 0.051f, 883.0f,
                               0.3127f, 0.3295f}};
// BT.709 primaries with the D65 white point.
const SOGChromaticity kBt709{0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.329f};

// Copies text into a zero-filled buffer, stopping at the first NUL, at maxLen or at the buffer's
// end, whichever comes first. The length is bounded before any byte is read, so the text need not
// be terminated. Null gives an empty name, and a text that fills the buffer leaves no room for a
// NUL.
OGName nameBuffer(const char* text, size_t maxLen) {
    OGName buf{};
    if (text != nullptr) {
        size_t n = strnlen(text, std::min(maxLen, buf.size()));
        std::memcpy(buf.data(), text, n);
    }
    return buf;
}

}  // namespace

// Each family is wired to its siblings inside this same group, so code that copies a group has to
// copy values, not these links. The ids come from the caller when given, and the group then holds
// a plain pointer that must stay valid while it is in use. Otherwise the group creates and owns a
// set of its own.
COutputGroup::COutputGroup(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType, CDeviceSimulatorHelper* model,
                           COutputGroupIds* ids)
    : m_ownIds(ids != nullptr ? nullptr : std::make_unique<COutputGroupIds>()),
      m_identityFamily(groupIdx, screenType, canvasType, model),
      m_layerFamily(m_portFamily, m_osdFamily),
      m_presetFamily(m_identityFamily, m_portFamily, m_layerFamily),
      m_boardFamily(this, m_identityFamily, m_portFamily, m_layerFamily) {
    m_portFamily.m_ids = ids != nullptr ? ids : m_ownIds.get();
    // This reset leaves the group without layers and without output ports. A caller that needs
    // them follows up with initDefaultLayout or resetToFactory.
    resetToDefault();
}

COutputGroup::~COutputGroup() {
    // Tells the board tree to drop this group before the members are destroyed. Without it the
    // tree could keep a pointer to a dead group. A group that was not linked to a tree has nothing
    // to undo.
    if (m_boardFamily.m_portTree != nullptr) m_boardFamily.m_portTree->unbindOutputGroup(this);
}

// Leaves the group unchanged: the request, carrying the group index, exists only in the returned
// effects, so the caller must not drop them.
SModelEffects COutputGroup::releaseQuickFile() const {
    SModelEffects effects;
    effects.releaseQuickFile(m_identityFamily.m_groupIdx);
    return effects;
}

bool COutputGroup::setName(const char* name, size_t maxLen) {
    TAMRIK_ASSERT_LOOP_THREAD();
    OGName buf = nameBuffer(name, maxLen);
    // The whole buffer is compared, including the bytes after the text. The zero filling in
    // nameBuffer is what makes two equal names compare equal.
    return OG_COMPARE_AND_SET(m_name, buf);
}

bool COutputGroup::setName(std::string_view name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // A view need not end in NUL, so its size goes along as the reading limit. An empty view
    // clears the name.
    return setName(name.data(), name.size());
}

// Empties the port list, builds no layers and sets the mapped canvas to 255.
void COutputGroup::resetToDefault() {
    TAMRIK_ASSERT_LOOP_THREAD();
    resetCommon(false, false);
}

// Unlike resetToDefault, this builds the default layers and keeps the mapped canvas. With
// keepOutputPorts the port list and the port joint survive too, otherwise the outputs are set up
// anew.
void COutputGroup::resetToFactory(bool keepOutputPorts) {
    TAMRIK_ASSERT_LOOP_THREAD();
    resetCommon(true, keepOutputPorts);
}

// Works in stages: save what may survive, blank the records, write the non-zero defaults, then
// rebuild the lists. The group index, screen type and canvas type are read but not changed, since
// the name, the canvas lock and the double-canvas state derive from them. A new field needs a line
// here, or it carries its old value through a reset.
void COutputGroup::resetCommon(bool factory, bool keepOutputPorts) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Both values must be taken before the blanking below, which wipes m_doubleCanvas and
    // m_portJoint.
    const uint8_t savedMapCanvas = m_portFamily.m_doubleCanvas.mapCanvas;
    const SOGOutputPortJoint savedJoint = m_portFamily.m_portJoint;

    m_batchMode = 0;
    m_portFamily.m_canvasSwitched = 0;

    // Every block of the record back to zero, fades to their defaults.
    m_portFamily.m_portJoint = {};
    m_name = {};
    m_portFamily.m_canvas = {};
    m_portFamily.m_edid = {};
    m_colourFamily.m_brightColor = {};
    m_colourFamily.m_pictureFirst = 0;
    m_colourFamily.m_pictureAdjust = {};
    m_colourFamily.m_imageQuality = {};
    m_colourFamily.m_preciseColor = {};
    m_colourFamily.m_hdr = {};
    std::memset(m_colourFamily.m_gamutCoeff, 0, sizeof(m_colourFamily.m_gamutCoeff));
    m_colourFamily.m_outputSettings = {};
    m_portFamily.m_vsync = {};
    m_portFamily.m_freqMult = {};
    m_portFamily.m_enableLayout = 0;
    m_presetFamily.m_presetScenes.clear();
    m_portFamily.m_splitLine = {};
    m_portFamily.m_outputPortSplitLine = {};
    m_colourFamily.m_screenStatus = {};
    m_colourFamily.m_3d = {};
    m_colourFamily.m_rightEyeInputs.clear();
    m_osdFamily.m_backgroundImages.clear();
    m_osdFamily.m_curBackgroundId = 0;
    m_osdFamily.m_backgroundMasterSwitch = 0;
    m_portFamily.m_zeroDelay = {};
    m_colourFamily.m_lowDelayEnable = 0;
    m_colourFamily.m_fade = {1, 1000, 0};
    m_portFamily.m_doubleCanvas = {};
    m_colourFamily.m_addedDelayCnt = 0;
    m_portFamily.m_inputBackupWay = 0;
    m_portFamily.m_inputBackupActive = 0;
    m_portFamily.m_inputBackupSignals.clear();

    char text[64] = {};
    // Screen type 0 is named LCD and any other value LED. The index is printed as stored, without
    // adding one: index 3 with screen type 1 gives "LED 3".
    std::snprintf(text, sizeof(text), m_identityFamily.m_screenType == 0 ? "LCD %d" : "LED %d", int(m_identityFamily.m_groupIdx));
    m_name = nameBuffer(text, sizeof(text));

    m_portFamily.m_portJoint = {0, 1, 1, 0};
    // A factory reset leaves the list alone here, because keepOutputPorts depends on it. When the
    // ports are not kept, outputGroupOutputInfoInit deals with them near the end.
    if (!factory) m_portFamily.m_outputPorts.clear();
    m_portFamily.m_canvas.width = 3840;
    m_portFamily.m_canvas.height = 2160;
    m_portFamily.m_canvas.autoCalc &= ~uint8_t(1);
    m_portFamily.m_canvas.boxRows = 1;
    m_portFamily.m_canvas.boxColumns = 1;
    m_portFamily.m_canvas.boxWidth = 64;
    m_portFamily.m_canvas.boxHeight = 64;

    m_portFamily.m_edid.OGEDIDInfo_freq = 6000;
    m_portFamily.m_edid.OGEDIDInfo_width = 1920;
    m_portFamily.m_edid.OGEDIDInfo_height = 1080;
    // Clears bits 0, 1 and 8 to 13, then sets bit 9, so bits 8 to 13 together read 2 and the
    // remaining bits keep their value. For example, 0xFFFF would become 0xC0FC and then 0xC2FC.
    m_portFamily.m_edid.OGEDIDInfo_flag &= ~uint16_t(0x3F03);
    m_portFamily.m_edid.OGEDIDInfo_flag |= 0x0200;

    m_colourFamily.m_brightColor.bright = 10000;
    m_colourFamily.m_brightColor.brightExtra = 4000;
    // Clears bit 0 and sets bit 1 without touching the rest: a value of 5 would become 6.
    m_colourFamily.m_brightColor.colorTemp.flags = (m_colourFamily.m_brightColor.colorTemp.flags & ~1) | 2;
    m_colourFamily.m_brightColor.colorTemp.temperature = 6500;
    m_colourFamily.m_brightColor.colorTemp.redGain = 10000;
    m_colourFamily.m_brightColor.colorTemp.greenGain = 10000;
    m_colourFamily.m_brightColor.colorTemp.blueGain = 10000;
    m_colourFamily.m_pictureFirst = 10000;
    m_colourFamily.m_pictureAdjust.saturation = 10000;
    m_colourFamily.m_pictureAdjust.contrast = 10000;
    m_colourFamily.m_pictureAdjust.blackLevel = 10000;
    m_colourFamily.m_pictureAdjust.redHighLight = m_colourFamily.m_pictureAdjust.greenHighLight = m_colourFamily.m_pictureAdjust.blueHighLight = 10000;
    m_colourFamily.m_pictureAdjust.redShadow = m_colourFamily.m_pictureAdjust.greenShadow = m_colourFamily.m_pictureAdjust.blueShadow = 10000;
    m_colourFamily.m_imageQuality.mode = 0;
    // Every preset slot is filled, not just the one for the current mode, so a later change of
    // mode finds factory values.
    for (int i = 0; i < kImageQualityModeCount; ++i) m_colourFamily.m_imageQuality.presets[i] = COutputGroupColour::factoryImageQualityPreset(i);

    m_colourFamily.m_preciseColor.customOutput = kBt709;
    // The sets before and after calibration start out equal, so they describe no difference until
    // one of them is changed.
    m_colourFamily.m_preciseColor.beforeCaliCustom = kScreenLxy;
    m_colourFamily.m_preciseColor.afterCaliCustom = kScreenLxy;
    m_colourFamily.m_preciseColor.afterCaliColorSpaceBright = 1000;

    m_layerFamily.m_customSplitLines.clear();

    // This flag alone does not lock the canvas: isCanvasLocked also wants the double canvas valid
    // and its canvasMode equal to 1.
    m_colourFamily.m_screenStatus.canvasLock = m_identityFamily.m_canvasType == 1 ? 1 : 0;
    m_colourFamily.m_screenStatus.testRed = m_colourFamily.m_screenStatus.testGreen = m_colourFamily.m_screenStatus.testBlue = 255;
    m_colourFamily.m_screenStatus.testParams[0] = 256;
    m_colourFamily.m_screenStatus.testParams[1] = 8;
    m_colourFamily.m_screenStatus.testParams[2] = 818;

    m_layerFamily.m_layers.clear();
    m_portFamily.m_doubleCanvas.valid = m_identityFamily.m_canvasType != 0 ? 1 : 0;
    // A default reset stores 255 in place of a canvas index. m_canvasSwitched is already 0 here,
    // so getActiveCanvasIdx answers with the group's own index and does not hand out the 255.
    m_portFamily.m_doubleCanvas.mapCanvas = factory ? savedMapCanvas : 255;

    m_presetFamily.m_presetCyclically = {};
    m_presetFamily.m_presetCyclically.interval = 10;

    m_colourFamily.m_3d.leftEyeFirst = 1;
    m_colourFamily.m_3d.delayTime = 97100;

    m_colourFamily.m_outputSettings.autoBrightValue = 255;

    resetVsyncDefaults();

    m_presetFamily.m_sceneGroups.clear();
    // The list is left with one default scene group rather than empty.
    m_presetFamily.m_sceneGroups.push_back(SOGSceneGroup{});

    m_osdFamily.m_curSubtitleId = 0;

    m_osdFamily.resetOsdInfos();
    m_osdFamily.resetBackgroundImages();

    if (factory) {
        // Runs after the old layers are cleared and the canvas size is set, so the layers are
        // built on the reset state and not on the previous one.
        m_layerFamily.buildDefaultLayers(0);
        if (keepOutputPorts) {
            // Puts back the joint that belongs to the kept port list, replacing the default
            // written above. Otherwise the ports and their joint would no longer match.
            m_portFamily.m_portJoint = savedJoint;
        } else {
            m_boardFamily.outputGroupOutputInfoInit();
        }
    }

    m_presetFamily.m_presetScenes.reserve(COutputGroupPresets::kPresetSceneCount);
    // The list was cleared above, so each scene's position equals its id: position 0 holds id 0,
    // and so on. All slots exist from the start and are marked empty, which lets
    // replacePresetScene fill a slot instead of adding one.
    for (int i = 0; i < COutputGroupPresets::kPresetSceneCount; ++i) {
        SPresetSceneInfo scene;
        scene.setId(static_cast<uint16_t>(i));
        scene.setEmpty(true);
        scene.setAttributeColor(SPresetSceneInfo::kDefaultAttributeColor);
        m_presetFamily.m_presetScenes.push_back(std::move(scene));
    }
}

// Sets the wanted and the current mode to the same value, and both frequencies to 60, so the
// record starts out consistent.
void COutputGroup::resetVsyncDefaults() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_portFamily.m_vsync = SOGVsyncInfo{};
    m_portFamily.m_vsync.mode = 2;
    m_portFamily.m_vsync.customFreq = 60.0f;
    m_portFamily.m_vsync.current.mode = 2;
    m_portFamily.m_vsync.currentFreq = 60.0f;
    SOGVsyncSourceVideo source;
    // The source is replaced only when the board family can name a default one. Otherwise the
    // blank source from the fresh record stays.
    if (m_boardFamily.defaultVsyncSource(source)) m_portFamily.m_vsync.source = source;
}

// Does the two building steps of a factory reset on their own, without resetting the settings
// first. It suits a group that has just been through resetToDefault.
void COutputGroup::initDefaultLayout() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_layerFamily.buildDefaultLayers(0);
    m_boardFamily.outputGroupOutputInfoInit();
}

// Copies the values that are not lists; operator= adds the lists. It goes field by field because
// assigning whole families would also carry over links such as m_ids and m_portTree, which belong
// to the other group. A field missing here silently keeps its old value after an assignment.
void COutputGroup::copyPlainFields(const COutputGroup& other) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_portFamily.m_portJoint = other.m_portFamily.m_portJoint;
    m_name = other.m_name;
    m_portFamily.m_canvas = other.m_portFamily.m_canvas;
    m_portFamily.m_edid = other.m_portFamily.m_edid;
    m_colourFamily.m_brightColor = other.m_colourFamily.m_brightColor;
    m_colourFamily.m_pictureFirst = other.m_colourFamily.m_pictureFirst;
    m_colourFamily.m_pictureAdjust = other.m_colourFamily.m_pictureAdjust;
    m_colourFamily.m_imageQuality = other.m_colourFamily.m_imageQuality;
    m_colourFamily.m_preciseColor = other.m_colourFamily.m_preciseColor;
    m_colourFamily.m_hdr = other.m_colourFamily.m_hdr;
    std::memcpy(m_colourFamily.m_gamutCoeff, other.m_colourFamily.m_gamutCoeff, sizeof(m_colourFamily.m_gamutCoeff));
    m_colourFamily.m_outputSettings = other.m_colourFamily.m_outputSettings;
    m_portFamily.m_vsync = other.m_portFamily.m_vsync;
    m_portFamily.m_freqMult = other.m_portFamily.m_freqMult;
    m_portFamily.m_enableLayout = other.m_portFamily.m_enableLayout;
    m_portFamily.m_splitLine = other.m_portFamily.m_splitLine;
    m_portFamily.m_outputPortSplitLine = other.m_portFamily.m_outputPortSplitLine;
    m_colourFamily.m_screenStatus = other.m_colourFamily.m_screenStatus;
    m_colourFamily.m_3d = other.m_colourFamily.m_3d;
    m_osdFamily.m_curBackgroundId = other.m_osdFamily.m_curBackgroundId;
    m_osdFamily.m_backgroundMasterSwitch = other.m_osdFamily.m_backgroundMasterSwitch;
    m_portFamily.m_zeroDelay = other.m_portFamily.m_zeroDelay;
    m_colourFamily.m_lowDelayEnable = other.m_colourFamily.m_lowDelayEnable;
    m_colourFamily.m_fade = other.m_colourFamily.m_fade;
    m_portFamily.m_doubleCanvas = other.m_portFamily.m_doubleCanvas;
    m_colourFamily.m_addedDelayCnt = other.m_colourFamily.m_addedDelayCnt;
    m_portFamily.m_inputBackupWay = other.m_portFamily.m_inputBackupWay;
    m_portFamily.m_inputBackupActive = other.m_portFamily.m_inputBackupActive;
    m_presetFamily.m_presetCyclically = other.m_presetFamily.m_presetCyclically;
    m_osdFamily.m_curSubtitleId = other.m_osdFamily.m_curSubtitleId;
    m_layerFamily.m_clipMode = other.m_layerFamily.m_clipMode;
    std::memcpy(m_layerFamily.m_clipReserved, other.m_layerFamily.m_clipReserved, sizeof(m_layerFamily.m_clipReserved));
    // The index, and the screen and canvas type below, are taken over as well, so after an
    // assignment this group answers to the source's index.
    m_identityFamily.m_groupIdx = other.m_identityFamily.m_groupIdx;
    m_batchMode = other.m_batchMode;
    m_portFamily.m_canvasSwitched = other.m_portFamily.m_canvasSwitched;
    m_identityFamily.m_screenType = other.m_identityFamily.m_screenType;
    m_identityFamily.m_canvasType = other.m_identityFamily.m_canvasType;
}

// All three conditions must hold: with the lock flag at 1 but canvasMode at 0 the result is false.
bool COutputGroup::isCanvasLocked() const {
    return m_portFamily.m_doubleCanvas.valid && m_portFamily.m_doubleCanvas.canvasMode == 1 && m_colourFamily.m_screenStatus.canvasLock != 0;
}

// With index 1, mapCanvas 3 and both flags set the answer is 3. If either flag is 0 it is 1, the
// group's own index.
uint8_t COutputGroup::getActiveCanvasIdx() const {
    return (m_portFamily.m_canvasSwitched && m_portFamily.m_doubleCanvas.valid) ? m_portFamily.m_doubleCanvas.mapCanvas : m_identityFamily.m_groupIdx;
}

bool COutputGroup::replacePresetScene(uint16_t id) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The result points into this group's own scene list, so it must not be used after the list
    // has been resized or replaced.
    SPresetSceneInfo* p = m_presetFamily.findPreset(id);
    if (p == nullptr) {
        logging::error("{} fail!", "replacePresetScene");
        return false;
    }
    // Overwrites the slot with the group's present state under the same id, whether or not it was
    // empty before.
    p->capture(id, *this);
    return true;
}

// The lists are replaced as a whole, so pointers or references to old layers, ports or scenes must
// not be used afterwards. The links to the board tree and the ids stay this group's own.
COutputGroup& COutputGroup::operator=(const COutputGroup& other) {
    if (this != &other) {
        // The current logo id and the scaler layer count belong to the live
        // group and survive a load.
        copyPlainFields(other);
        m_presetFamily.m_presetScenes = other.m_presetFamily.m_presetScenes;
        m_colourFamily.m_rightEyeInputs = other.m_colourFamily.m_rightEyeInputs;
        m_osdFamily.m_backgroundImages = other.m_osdFamily.m_backgroundImages;
        m_portFamily.m_inputBackupSignals = other.m_portFamily.m_inputBackupSignals;
        m_layerFamily.m_layers = other.m_layerFamily.m_layers;
        m_layerFamily.m_customSplitLines = other.m_layerFamily.m_customSplitLines;
        m_osdFamily.m_osdInfos = other.m_osdFamily.m_osdInfos;
        m_portFamily.m_outputPorts = other.m_portFamily.m_outputPorts;
        m_layerFamily.m_specialLayers = other.m_layerFamily.m_specialLayers;
        m_layerFamily.m_videoClips = other.m_layerFamily.m_videoClips;
        m_presetFamily.m_sceneGroups = other.m_presetFamily.m_sceneGroups;
    }
    // The copied vsync values were worked out for the other group, so the current one is computed
    // again here, once everything else is in place. This also happens on self-assignment.
    m_boardFamily.calCurrentVsync();
    return *this;
}

// Takes over the picture, the OSD and the layers but keeps this group's name, identity, output
// ports, EDID, vsync and preset scenes. As the vsync record is not copied, it is not recalculated
// either.
void COutputGroup::copyDisplaySettings(const COutputGroup& source) {
    if (this == &source) return;
    m_portFamily.m_canvas = source.m_portFamily.m_canvas;
    m_colourFamily.m_brightColor = source.m_colourFamily.m_brightColor;
    m_colourFamily.m_pictureFirst = source.m_colourFamily.m_pictureFirst;
    m_colourFamily.m_pictureAdjust = source.m_colourFamily.m_pictureAdjust;
    m_colourFamily.m_imageQuality = source.m_colourFamily.m_imageQuality;
    m_colourFamily.m_preciseColor = source.m_colourFamily.m_preciseColor;
    m_colourFamily.m_hdr = source.m_colourFamily.m_hdr;
    // Only the bit width is taken from this record; the other output settings, such as
    // autoBrightValue, stay as they are. The zero-delay switch and the black fade time below are
    // picked out of their records in the same way.
    m_colourFamily.m_outputSettings.bitWidth = source.m_colourFamily.m_outputSettings.bitWidth;
    m_colourFamily.m_3d = source.m_colourFamily.m_3d;
    m_colourFamily.m_rightEyeInputs = source.m_colourFamily.m_rightEyeInputs;
    m_osdFamily.m_backgroundImages = source.m_osdFamily.m_backgroundImages;
    m_osdFamily.m_curBackgroundId = source.m_osdFamily.m_curBackgroundId;
    m_osdFamily.m_backgroundMasterSwitch = source.m_osdFamily.m_backgroundMasterSwitch;
    m_portFamily.m_zeroDelay.on = source.m_portFamily.m_zeroDelay.on;
    m_colourFamily.m_lowDelayEnable = source.m_colourFamily.m_lowDelayEnable;
    m_colourFamily.m_fade.blackFadeTime = source.m_colourFamily.m_fade.blackFadeTime;
    m_colourFamily.m_addedDelayCnt = source.m_colourFamily.m_addedDelayCnt;
    m_layerFamily.m_layers = source.m_layerFamily.m_layers;
    m_osdFamily.m_osdInfos = source.m_osdFamily.m_osdInfos;
    m_osdFamily.m_curSubtitleId = source.m_osdFamily.m_curSubtitleId;
    // The current logo id travels with the OSD items here, unlike in operator=.
    m_osdFamily.m_curLogoId = source.m_osdFamily.m_curLogoId;
}

// Copies a subset of what copyDisplaySettings copies: background images, OSD items, canvas and
// layers, with no colour settings.
void COutputGroup::copyLayout(const COutputGroup& source) {
    if (this == &source) return;
    m_osdFamily.m_backgroundImages = source.m_osdFamily.m_backgroundImages;
    // The current ids are copied together with their lists, so they go on naming entries of the
    // list they came from.
    m_osdFamily.m_curBackgroundId = source.m_osdFamily.m_curBackgroundId;
    m_osdFamily.m_backgroundMasterSwitch = source.m_osdFamily.m_backgroundMasterSwitch;
    m_osdFamily.m_osdInfos = source.m_osdFamily.m_osdInfos;
    m_osdFamily.m_curSubtitleId = source.m_osdFamily.m_curSubtitleId;
    m_osdFamily.m_curLogoId = source.m_osdFamily.m_curLogoId;
    // Canvas and layers go together because layer positions only make sense on the canvas they
    // were laid out for.
    m_portFamily.m_canvas = source.m_portFamily.m_canvas;
    m_layerFamily.m_layers = source.m_layerFamily.m_layers;
}
