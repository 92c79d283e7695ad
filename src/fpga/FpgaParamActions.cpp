/*
 * Maps the parameter blocks named in a call to the functions that write them to the FPGA. A single
 * table holds one row per step, in three stretches: before, among and after the group frames.
 * Group rows return frames for someone else to send, while driver rows send, post a job or supply
 * paced frames. A row is picked by the blocks it lists, then narrowed by call flags and an
 * optional condition. The helpers at the end use the same table to tell whether a block is known.
 */
#include "fpga/FpgaParamActions.h"

#include <algorithm>

#include "fpga/BrightnessFrames.h"
#include "fpga/GamutFrames.h"
#include "fpga/FlashAudioFrames.h"
#include "fpga/GroupPictureFrames.h"
#include "fpga/GroupPicturesJob.h"
#include "fpga/HotBackupFrames.h"
#include "fpga/InputVideoFrames.h"
#include "fpga/LayerScalerFrames.h"
#include "fpga/LayoutVsyncFrames.h"
#include "fpga/ModeFrames.h"
#include "fpga/OutputPortFrames.h"
#include "fpga/PictureFrames.h"
#include "fpga/PreviewFanFrames.h"
#include "fpga/ScalerFrames.h"
#include "fpga/ScreenStatusFrames.h"
#include "fpga/FpgaParamLink.h"
#include "model/state/BasicData.h"
#include "model/state/FpgaModelView.h"

IFrameOutput& SParamCall::output() const { return driver.frameSender(); }

SScalerModel SParamCall::scalerModel() const {
    return SScalerModel{model.tree(), model.device(), model.groupList(), model.layerBackups()};
}

namespace {

using D = EParamStep;
using B = EFpgaParamBlock;
using Frames = std::list<FrameWrapperPtr>;

// Byte 2 of the misc word: the device working mode.
uint8_t deviceWorkingMode(const IFpgaModelView& model) {
    return model.device().getDeviceMode();
}

// With HotBackupScaling the scaler frames of the splice group are written only in
// working mode 0.
bool spliceScalerWanted(const SParamCall& c) { return !c.has(B::HotBackupScaling) || deviceWorkingMode(c.model) == 0; }

// Moves the list nodes across without copying frames; the order within each list is kept, and the
// second list follows the first.
void append(Frames& to, Frames from) { to.splice(to.end(), from); }

// Shared by the three hot backup rows, so naming any of these blocks selects the input frames and
// both scaler rows together.
const std::vector<EFpgaParamBlock> kHotBackupIds{B::InputHotBackup, B::Layers, B::BackgroundParam, B::PictureLayers};
// Shared by the splice row and its two scaler rows. Layers, BackgroundParam and PictureLayers are
// in the hot backup list as well, so naming one of them selects both families, subject to the
// condition on the splice scaler rows.
const std::vector<EFpgaParamBlock> kSpliceIds{B::InputSplice,    B::Layers,     B::Stereo3DMode,
                                              B::Stereo3DEnable, B::PortArea,   B::InputMosaic,
                                              B::BackgroundParam, B::PictureLayers};

// The preview board's lists go to its controller through the sender the
// driver was handed.
void sendList(const SParamCall& c, EPreviewList list) { c.driver.previewLists().sendPreviewList(list); }

std::vector<SParamAction> buildTable() {
    std::vector<SParamAction> t;
    // The 50 rows added below fit in the reservation, so no push_back moves them. Beyond 64, a
    // reference held while another row is added would dangle.
    t.reserve(64);  // rows are adjusted through references while the table grows
    // The returned reference lets a row get its extra fields, such as pauseMs or skippedByFlag0,
    // right after it is added. The callbacks are plain function pointers, so the lambdas cannot
    // capture and whatever they need must come through SParamCall.
    auto driver = [&t](const char* name, std::vector<EFpgaParamBlock> ids,
                       void (*send)(const SParamCall&)) -> SParamAction& {
        t.push_back(SParamAction{name, D::Driver, std::move(ids)});
        t.back().send = send;
        return t.back();
    };
    // A row of this kind only builds: its callback returns the frames and leaves the sending to
    // whoever runs the table.
    auto group = [&t](const char* name, std::vector<EFpgaParamBlock> ids,
                      Frames (*build)(const SParamCall&)) -> SParamAction& {
        t.push_back(SParamAction{name, D::Group, std::move(ids)});
        t.back().build = build;
        return t.back();
    };

    // ---- before the group frames ----
    driver("setFanPwm", {B::FanPwm}, [](const SParamCall& c) { setFanPwm(c.model.device()); });
    driver("setInputVideoEDID2Mcu", {B::InputEdid}, [](const SParamCall& c) {
        sendInputVideoEDID2Mcu(c.driver, c.model.tree(), c.model.security(), kAllInputBoards, 0, 0, 0);
    });
    // This row has no send function. Its frames come from pace, so code running the row has to use
    // that instead of calling send.
    SParamAction& edidFpga = driver("setInputVideoEDID2Fpga", {B::InputEdid}, nullptr);
    edidFpga.pace = [](const SParamCall& c) {
        return buildInputVideoEDID2Fpga(c.model.tree(), c.model.security(), kAllInputBoards, 0, 0);
    };
    // The FPGA takes the EDIDs in before the other blocks follow.
    edidFpga.pauseMs = 50;
    edidFpga.pauseAboveIds = 1;

    // ---- group frames, between batch start and end ----
    group("disableScreen_ex", {B::ScreenDisable}, [](const SParamCall& c) { return disableScreen_ex(c.groups, 1); });
    // One row serves both fades: naming CanvasSwitchFade passes 1, even when Fade is named too.
    group("setFadeInOut_ex", {B::Fade, B::CanvasSwitchFade}, [](const SParamCall& c) {
        return buildFadeInOut_ex(c.model.groupList(), c.groups, c.has(B::CanvasSwitchFade) ? 1 : 0);
    });
    group("setInputVideoHotBackup_ex", kHotBackupIds, [](const SParamCall& c) {
        return buildInputVideoHotBackup_ex(c.model.tree(), c.model.device(), c.groups);
    });
    // HotBackupScaling is not among the ids of this row. It changes the last argument but cannot
    // select the row by itself.
    group("setHotBackupDynamicScalerParam_ex", kHotBackupIds, [](const SParamCall& c) {
        return buildHotBackupDynamicScalerParam_ex(c.scalerModel(), c.groups, c.has(B::HotBackupScaling) ? 1 : 0);
    });
    group("setHotBackupScalerParam_ex", kHotBackupIds, [](const SParamCall& c) {
        return buildHotBackupScalerParam_ex(c.scalerModel(), c.groups, c.has(B::HotBackupScaling) ? 1 : 0);
    });
    group("setInputVideoSplice_ex", kSpliceIds, [](const SParamCall& c) {
        return buildInputVideoSplice_ex(c.model.tree(), c.model.groupList(), c.groups);
    });
    // Without HotBackupScaling this row runs in any working mode and passes 0. With it, the row
    // runs only in mode 0 and passes 1; in mode 2, say, it is left out.
    group("setScalerParam_ex", kSpliceIds, [](const SParamCall& c) {
        return buildScalerParam_ex(c.scalerModel(), c.groups, c.has(B::HotBackupScaling) ? 1 : 0);
    }).when = spliceScalerWanted;
    group("setDynamicScalerParam_ex", kSpliceIds, [](const SParamCall& c) {
        return buildDynamicScalerParam_ex(c.scalerModel(), c.groups, c.has(B::HotBackupScaling));
    }).when = spliceScalerWanted;
    group("syncPictureLayerParam_ex", {B::PictureLayers},
          [](const SParamCall& c) { return syncPictureLayerParam_ex(c.groups); });
    group("setBackground_ex", {B::Background}, [](const SParamCall& c) { return buildBackground_ex(c.groups); });
    group("setOGOutputBitWidth_ex", {B::BitWidth},
          [](const SParamCall& c) { return buildOGOutputBitWidth_ex(c.groups); });
    group("setTestMode_ex", {B::TestMode}, [](const SParamCall& c) { return buildTestMode_ex(c.groups); });
    // TestPattern has its own row under the same name because it needs the RGB frames after the
    // mode frames; TestMode alone gets just the mode frames.
    group("setTestMode_ex", {B::TestPattern}, [](const SParamCall& c) {
        Frames f = buildTestMode_ex(c.groups);
        append(f, buildTestModeRgb_ex(c.groups));
        return f;
    });
    // Trimming, like camera correction below, is built for the displayed groups, whichever groups
    // the call names.
    group("setTrimming_ex", {B::Trimming},
          [](const SParamCall& c) { return buildTrimming_ex(c.model.groupList().displayed()); });
    group("setCameraCorrect_ex", {B::CameraCorrect},
          [](const SParamCall& c) { return buildCameraCorrect_ex(c.model.groupList().displayed()); });
    group("enableScreen_ex", {B::ScreenEnable}, [](const SParamCall& c) { return enableScreen_ex(c.groups); });
    // Layers is listed too, so a call that rewrites the layers also rewrites their alpha.
    group("setAlpha_ex", {B::Layers, B::LayerAlpha}, [](const SParamCall& c) { return buildAlpha_ex(c.groups); });
    // Either block writes both kinds: the screen freeze for the groups of the call first, then the
    // video freeze for the displayed groups.
    group("setFreezeScreen_ex", {B::ScreenFreeze, B::VideoFreeze}, [](const SParamCall& c) {
        Frames f = buildFreezeScreen_ex(c.groups, 0);
        append(f, buildVideoFreeze_ex(c.model.tree(), c.model.groupList().displayed()));
        return f;
    });
    group("sendDualDeviceBackupInfo_ex", {B::DualDeviceBackup},
          [](const SParamCall& c) { return sendDualDeviceBackupInfo_ex(c.groups); });
    // The stereo, background and port area blocks are listed next to FreqMultArea, so a change to
    // any of them rebuilds these frames as well.
    group("setFreqMultArea_ex", {B::Stereo3DEnable, B::Stereo3DMode, B::FreqMultArea, B::Background, B::PortArea},
          [](const SParamCall& c) {
              return buildFreqMultArea_ex(c.model.tree(), c.model.device(), c.groups, kAllFreqMultFrames);
          });
    group("setFreqMultParam_ex", {B::FreqMultParam, B::FreqMultParam2, B::Stereo3DEnable},
          [](const SParamCall& c) { return buildFreqMultParam_ex(c.groups); });
    group("setSubtitleParam_ex", {B::SubtitleParam},
          [](const SParamCall& c) { return buildSubtitleParam_ex(c.groups, 0, 0); });
    group("osdLogoParam_ex", {B::LogoParam}, [](const SParamCall& c) { return osdLogoParam_ex(c.groups, 0, 0); });
    group("backgroundImageParam_ex", {B::BackgroundParam},
          [](const SParamCall& c) { return backgroundImageParam_ex(c.groups, 0, 0); });
    group("setPictureAdjust_ex", {B::PictureAdjust}, [](const SParamCall& c) { return buildPictureAdjust_ex(c.groups); });
    group("setZeroOrLowDelay_ex", {B::LowDelay},
          [](const SParamCall& c) { return buildZeroOrLowDelay_ex(c.model.device(), c.groups); });

    // ---- after the group frames ----
    driver("sendVsync", {B::VsyncRefresh, B::Vsync, B::Layers, B::Stereo3DMode, B::Stereo3DEnable},
           [](const SParamCall& c) {
               sendVsync(c.output(), c.driver.batchNumbers(), c.model.tree(), c.model.device(),
                         c.model.groupList(), c.groups, false);
           })
        .skippedByFlag0 = true;
    // Takes the whole group list instead of the groups of the call, so naming one group does not
    // narrow what is handed over.
    driver("setOutputPortArea", {B::PortArea, B::PortJoint, B::FreqMultArea}, [](const SParamCall& c) {
        sendOutputPortArea(c.output(), c.model.tree(), c.model.device(), c.model.groupList());
    });
    // Gamut also selects the netport brightness row below, so one gamut call runs both.
    driver("setGamutConversionCoefficient", {B::Gamut},
           [](const SParamCall& c) { sendGamutConversionCoefficient(c.output(), c.model.tree(), c.groups); });
    // One frame per LED output board with a record for each of its ports,
    // whatever group a port is in: the rewrite covers the whole device,
    // whichever groups the call names.
    driver("setNetportBright", {B::NetportBright, B::Gamut},
           [](const SParamCall& c) { sendNetportBright(c.output(), c.reactions, c.model.tree()); });
    driver("updateLayout", {B::Layout}, [](const SParamCall& c) {
        updateLayout(c.output(), c.model.tree(), c.model.device(), c.groups, kAllNetports, 0, nullptr, 0,
                     true);
    });
    driver("enableOGLayout", {B::LayoutEnable},
           [](const SParamCall& c) { enableOGLayout(c.output(), c.model.device(), c.groups); });
    driver("setNetportBackup", {B::NetportBackup},
           [](const SParamCall& c) { sendNetportBackup(c.output(), c.model.tree(), c.model.device()); });
    driver("setDisableOutputPort", {B::PortDisable},
           [](const SParamCall& c) { sendDisableOutputPort(c.output(), c.model.tree()); });
    driver("setDeviceWorkingMode", {B::DeviceWorkingMode},
           [](const SParamCall& c) { sendDeviceWorkingMode(c.output(), c.model.device()); });
    driver("setFiberWorkingMode", {B::FiberWorkingMode},
           [](const SParamCall& c) { sendFiberWorkingMode(c.output(), c.model.device()); });
    // Layers is listed because in follow mode the source is picked from a group's layers: a layer
    // change can move the audio to another input even if the audio settings stay the same.
    driver("setAuidoChoice", {B::AudioChoice, B::Layers}, [](const SParamCall& c) {
        sendAudioChoice(c.output(), c.reactions, c.model.tree(), c.model.device(), c.model.groupList().displayed());
    });
    driver("setAuidoVolume", {B::AudioVolume},
           [](const SParamCall& c) { sendAudioVolume(c.output(), c.model.device()); });
    // The pictures are cut by a job: the driver runs on the loop.
    driver("sendOsdLogo", {B::LogoImage},
           [](const SParamCall& c) { postGroupPictures(c.driver, c.scalerModel(), false, true, c.groups); });
    // The two flags tell the job which pictures are wanted: true, false for the background here,
    // and false, true for the logo above.
    driver("sendBackgroundImage", {B::BackgroundImage},
           [](const SParamCall& c) { postGroupPictures(c.driver, c.scalerModel(), true, false, c.groups); });
    driver("sendAddedDelayCnt", {B::AddedDelay},
           [](const SParamCall& c) { sendAddedDelayCnt(c.output(), c.model.device(), c.groups); });
    driver("setGrayRangeExtend", {B::GrayRangeExtend}, [](const SParamCall& c) {
        sendGrayRangeExtend(c.output(), c.model.tree(), kAllInputBoards, 0);
    }).pauseMs = 20;
    driver("sendPreviewLayerInfo", {B::PreviewLayers}, [](const SParamCall& c) { sendList(c, EPreviewList::Layers); });
    driver("sendPreviewInputList", {B::PreviewInputs}, [](const SParamCall& c) { sendList(c, EPreviewList::Inputs); });
    // PreviewOutputs selects this row and the next one. This one works from all groups, not just
    // the displayed ones or those of the call.
    driver("setPreviewInfo", {B::PreviewOutputs},
           [](const SParamCall& c) { sendPreviewInfo(c.output(), c.model.tree(), c.model.groupList().all()); });
    driver("sendPreviewOutputInfo", {B::PreviewOutputs},
           [](const SParamCall& c) { sendList(c, EPreviewList::Outputs); });
    // The source list is also sent after layer, bit width and vsync changes, but like sendVsync it
    // is left out when flag bit 0 is set.
    driver("sendPreviewSourceInfo", {B::PreviewSources, B::Layers, B::BitWidth, B::Vsync},
           [](const SParamCall& c) { sendList(c, EPreviewList::Sources); })
        .skippedByFlag0 = true;
    return t;
}

}  // namespace

bool SParamAction::selectedBy(const SParamCall& call) const {
    // The flag is tested first and overrides the ids: with flags 1 a call naming Vsync does not
    // select sendVsync, with flags 2 it does. The row's own condition is asked last, and only once
    // an id has matched.
    if (skippedByFlag0 && (call.flags & 1) != 0) return false;
    const bool any = std::any_of(ids.begin(), ids.end(), [&call](EFpgaParamBlock b) { return call.has(b); });
    return any && (when == nullptr || when(call));
}

const std::vector<SParamAction>& fpgaParamActions() {
    // Built on the first call and shared from then on. Callers get a const reference, so the rows
    // cannot be adjusted through it afterwards.
    static const std::vector<SParamAction> table = buildTable();
    return table;
}

// These blocks are accepted although no row lists them: naming one alone passes isKnownParamId yet
// selects nothing.
bool isSilentParamId(EFpgaParamBlock block) {
    static const FpgaParamBlockSet kSilent{B::Reserved6,  B::Reserved8,  B::DeviceEdid, B::Reserved43,
                                           B::Reserved52, B::Reserved53, B::Reserved57, B::Reserved58,
                                           B::Reserved59, B::Reserved60, B::Reserved61, B::Reserved62};
    return kSilent.count(block) != 0;
}

// No row lists either of these, so alone they select nothing. HotBackupScaling takes effect
// through has() in the scaler rows.
bool isModifierParamId(EFpgaParamBlock block) { return block == B::HotBackupScaling || block == B::FadeWait; }

// Looks only at the ids of the rows, not at flags or conditions, so a block counts as known even
// when a given call would leave its row out. A new block becomes known by getting a row or a place
// in one of the two sets above.
bool isKnownParamId(EFpgaParamBlock block) {
    if (isSilentParamId(block) || isModifierParamId(block)) return true;
    for (const SParamAction& a : fpgaParamActions()) {
        if (std::find(a.ids.begin(), a.ids.end(), block) != a.ids.end()) return true;
    }
    return false;
}
