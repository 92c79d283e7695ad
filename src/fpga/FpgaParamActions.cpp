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
#include "model/DeviceModel.h"
#include "fpga/FpgaParamLink.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

using D = EParamStep;
using Frames = std::list<FrameWrapperPtr>;

// Byte 2 of the misc word: the device working mode.
uint8_t deviceWorkingMode() {
    return static_cast<uint8_t>((getDeviceSimulatorHelper()->getDeviceParam().getMiscInfo() >> 16) & 0xFF);
}

// With id 14 the scaler frames of the splice group are written only in
// working mode 0.
bool spliceScalerWanted(const SParamCall& c) { return !c.has(14) || deviceWorkingMode() == 0; }

void append(Frames& to, Frames from) { to.splice(to.end(), from); }

const std::vector<uint8_t> kHotBackupIds{64, 23, 70, 72};
const std::vector<uint8_t> kSpliceIds{50, 23, 36, 33, 19, 63, 70, 72};

// The preview board's lists go to its controller through the sender the
// driver was handed.
void sendList(EPreviewList list) { CFpgaParamLink::previewLists().sendPreviewList(list); }

std::vector<SParamAction> buildTable() {
    std::vector<SParamAction> t;
    t.reserve(64);  // rows are adjusted through references while the table grows
    auto driver = [&t](const char* name, std::vector<uint8_t> ids, void (*send)(const SParamCall&)) -> SParamAction& {
        t.push_back(SParamAction{name, D::Driver, std::move(ids)});
        t.back().send = send;
        return t.back();
    };
    auto group = [&t](const char* name, std::vector<uint8_t> ids, Frames (*build)(const SParamCall&)) -> SParamAction& {
        t.push_back(SParamAction{name, D::Group, std::move(ids)});
        t.back().build = build;
        return t.back();
    };

    // ---- before the group frames ----
    driver("setFanPwm", {17}, [](const SParamCall&) { setFanPwm(); });
    driver("setInputVideoEDID2Mcu", {51}, [](const SParamCall&) { setInputVideoEDID2Mcu(kAllInputBoards, 0, 0, 0); });
    SParamAction& edidFpga = driver("setInputVideoEDID2Fpga", {51},
                                    [](const SParamCall&) { setInputVideoEDID2Fpga(kAllInputBoards, 0, 0, 0); });
    // The FPGA takes the EDIDs in before the other blocks follow.
    edidFpga.pauseMs = 50;
    edidFpga.pauseAboveIds = 1;

    // ---- group frames, between batch start and end ----
    group("disableScreen_ex", {10}, [](const SParamCall& c) { return disableScreen_ex(c.groups, 1); });
    group("setFadeInOut_ex", {44, 46},
          [](const SParamCall& c) { return setFadeInOut_ex(c.groups, c.has(46) ? 1 : 0); });
    group("setInputVideoHotBackup_ex", kHotBackupIds,
          [](const SParamCall& c) { return setInputVideoHotBackup_ex(c.groups); });
    group("setHotBackupDynamicScalerParam_ex", kHotBackupIds,
          [](const SParamCall& c) { return setHotBackupDynamicScalerParam_ex(c.groups, c.has(14) ? 1 : 0); });
    group("setHotBackupScalerParam_ex", kHotBackupIds,
          [](const SParamCall& c) { return setHotBackupScalerParam_ex(c.groups, c.has(14) ? 1 : 0); });
    group("setInputVideoSplice_ex", kSpliceIds, [](const SParamCall& c) { return setInputVideoSplice_ex(c.groups); });
    group("setScalerParam_ex", kSpliceIds, [](const SParamCall& c) {
        return setScalerParam_ex(c.groups, c.has(14) ? 1 : 0);
    }).when = spliceScalerWanted;
    group("setDynamicScalerParam_ex", kSpliceIds, [](const SParamCall& c) {
        return setDynamicScalerParam_ex(c.groups, c.has(14));
    }).when = spliceScalerWanted;
    group("syncPictureLayerParam_ex", {72}, [](const SParamCall& c) { return syncPictureLayerParam_ex(c.groups); });
    group("setBackground_ex", {22}, [](const SParamCall& c) { return setBackground_ex(c.groups); });
    group("setOGOutputBitWidth_ex", {4}, [](const SParamCall& c) { return setOGOutputBitWidth_ex(c.groups); });
    group("setTestMode_ex", {31}, [](const SParamCall& c) { return setTestMode_ex(c.groups); });
    group("setTestMode_ex", {32}, [](const SParamCall& c) {
        Frames f = setTestMode_ex(c.groups);
        append(f, setTestModeRgb_ex(c.groups));
        return f;
    });
    group("setTrimming_ex", {41}, [](const SParamCall&) { return setTrimming_ex(); });
    group("setCameraCorrect_ex", {42}, [](const SParamCall&) { return setCameraCorrect_ex(); });
    group("enableScreen_ex", {29}, [](const SParamCall& c) { return enableScreen_ex(c.groups); });
    group("setAlpha_ex", {23, 24}, [](const SParamCall& c) { return setAlpha_ex(c.groups); });
    group("setFreezeScreen_ex", {30, 65}, [](const SParamCall& c) {
        Frames f = setFreezeScreen_ex(c.groups, 0);
        append(f, setVideoFreeze_ex());
        return f;
    });
    group("sendDualDeviceBackupInfo_ex", {18},
          [](const SParamCall& c) { return sendDualDeviceBackupInfo_ex(c.groups); });
    group("setFreqMultArea_ex", {33, 36, 25, 22, 19},
          [](const SParamCall& c) { return setFreqMultArea_ex(c.groups, kAllFreqMultFrames); });
    group("setFreqMultParam_ex", {3, 5, 33}, [](const SParamCall& c) { return setFreqMultParam_ex(c.groups); });
    group("setSubtitleParam_ex", {39}, [](const SParamCall& c) { return setSubtitleParam_ex(c.groups, 0, 0); });
    group("osdLogoParam_ex", {37}, [](const SParamCall& c) { return osdLogoParam_ex(c.groups, 0, 0); });
    group("backgroundImageParam_ex", {70},
          [](const SParamCall& c) { return backgroundImageParam_ex(c.groups, 0, 0); });
    group("setPictureAdjust_ex", {45}, [](const SParamCall& c) { return setPictureAdjust_ex(c.groups); });
    group("setZeroOrLowDelay_ex", {40}, [](const SParamCall& c) { return setZeroOrLowDelay_ex(c.groups); });

    // ---- after the group frames ----
    driver("sendVsync", {54, 0, 23, 36, 33}, [](const SParamCall& c) { sendVsync(c.groups, false); })
        .skippedByFlag0 = true;
    driver("setOutputPortArea", {19, 20, 25}, [](const SParamCall&) { setOutputPortArea(); });
    driver("setGamutConversionCoefficient", {28},
           [](const SParamCall& c) { setGamutConversionCoefficient(c.groups); });
    // One frame per LED output board with a record for each of its ports,
    // whatever group a port is in: the rewrite covers the whole device,
    // whichever groups the call names.
    driver("setNetportBright", {27, 28}, [](const SParamCall&) { setNetportBright(); });
    driver("updateLayout", {2},
           [](const SParamCall& c) { updateLayout(c.groups, kAllNetports, 0, nullptr, 0, true); });
    driver("enableOGLayout", {1}, [](const SParamCall& c) { enableOGLayout(c.groups); });
    driver("setNetportBackup", {26}, [](const SParamCall&) { setNetportBackup(); });
    driver("setDisableOutputPort", {9}, [](const SParamCall&) { setDisableOutputPort(); });
    driver("setDeviceWorkingMode", {12}, [](const SParamCall&) { setDeviceWorkingMode(); });
    driver("setFiberWorkingMode", {13}, [](const SParamCall&) { setFiberWorkingMode(); });
    driver("setAuidoChoice", {15, 23}, [](const SParamCall&) { setAuidoChoice(); });
    driver("setAuidoVolume", {16}, [](const SParamCall&) { setAuidoVolume(); });
    // The pictures are cut by a job: the driver runs on the loop.
    driver("sendOsdLogo", {38}, [](const SParamCall& c) { postGroupPictures(false, true, c.groups); });
    driver("sendBackgroundImage", {71}, [](const SParamCall& c) { postGroupPictures(true, false, c.groups); });
    driver("sendAddedDelayCnt", {7}, [](const SParamCall& c) { sendAddedDelayCnt(c.groups); });
    driver("setGrayRangeExtend", {56}, [](const SParamCall&) { setGrayRangeExtend(kAllInputBoards, 0); }).pauseMs =
        20;
    driver("sendPreviewLayerInfo", {68}, [](const SParamCall&) { sendList(EPreviewList::Layers); });
    driver("sendPreviewInputList", {66}, [](const SParamCall&) { sendList(EPreviewList::Inputs); });
    driver("setPreviewInfo", {67}, [](const SParamCall&) { setPreviewInfo(); });
    driver("sendPreviewOutputInfo", {67},
           [](const SParamCall&) { sendList(EPreviewList::Outputs); });
    driver("sendPreviewSourceInfo", {69, 23, 4, 0},
           [](const SParamCall&) { sendList(EPreviewList::Sources); })
        .skippedByFlag0 = true;
    return t;
}

}  // namespace

bool SParamAction::selectedBy(const SParamCall& call) const {
    if (skippedByFlag0 && (call.flags & 1) != 0) return false;
    const bool any = std::any_of(ids.begin(), ids.end(), [&call](uint8_t id) { return call.has(id); });
    return any && (when == nullptr || when(call));
}

const std::vector<SParamAction>& fpgaParamActions() {
    static const std::vector<SParamAction> table = buildTable();
    return table;
}

bool isSilentParamId(uint8_t id) {
    return id == 6 || id == 8 || id == 21 || id == 43 || id == 52 || id == 53 || (id >= 57 && id <= 62);
}

bool isModifierParamId(uint8_t id) { return id == 14 || id == 47; }

bool isKnownParamId(uint8_t id) {
    if (isSilentParamId(id) || isModifierParamId(id)) return true;
    for (const SParamAction& a : fpgaParamActions()) {
        if (std::find(a.ids.begin(), a.ids.end(), id) != a.ids.end()) return true;
    }
    return false;
}
