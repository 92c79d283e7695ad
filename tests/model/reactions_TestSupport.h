#pragma once
// Fixture of the status-reaction tests: a model of the case's own with its
// reaction memory, hot-backup pairs and working mode at their defaults, a
// chassis for boards, recording model services and layer builders.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "group_TestSupport.h"
#include "model/board/InputBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/FakeModelServices.h"

namespace reactiontest {

constexpr uint8_t kVideo = 0x11;

// The groups' removal is carried out through the services handed.
inline void resetModelState(CDeviceSimulatorHelper& h, IModelServices& effects) {
    carryOutModelEffects(effects, h.clearOutputGroups());
    h.clearFpgaLayerList();
    h.resetReactionMemory();
    h.setReactionClock(nullptr);
    CBasicData& record = h.getDeviceParam();
    for (const SInputHotBackupInfo& pair : record.getInputHotBackupInfo().second)
        record.deleteInputHotBackup(pair.ihbInfo_backupId);
    record.setInputHotBackupGlobalEnable(0);
    record.setDeviceMode(0);
    record.setAudioSource(0, 0);
    record.setCurVsyncInfo(0);
    h.testAndClearResourceRecheck();
}

class ReactionTest : public ::testing::Test {
protected:
    void SetUp() override { resetModelState(h(), services); }

    CDeviceSimulatorHelper& h() { return own.state; }
    CBasicData& record() { return h().getDeviceParam(); }

    // The id of a video of a chassis board (board index counts from the
    // chassis's first input slot).
    static SVideoId video(uint8_t slot, uint8_t videoIdx) {
        return SVideoId{slot, kVideo, static_cast<uint8_t>(slot - grouptest::Chassis::kFirstInputSlot), kVideo,
                        videoIdx};
    }

    static SOGLayerInfo videoLayer(int32_t id, const SVideoId& v, uint8_t flag = 0x08) {
        return grouptest::videoLayer(id, v, flag);
    }

    static SVideoId videoOfLayer(const SOGLayerInfo& l) {
        return SVideoId{l.boardSlot, l.boardType, l.boardIdx, l.videoType, l.videoIdx};
    }

    // A group showing these videos, one layer each.
    COutputGroup* groupShowing(uint8_t index, const std::vector<SVideoId>& videos, uint8_t canvasType = 0) {
        COutputGroup* g = h().addOutputGroup(index, 1, canvasType);
        EXPECT_NE(g, nullptr);
        if (g == nullptr) return nullptr;
        std::vector<SOGLayerInfo> layers;
        for (size_t i = 0; i < videos.size(); ++i) layers.push_back(videoLayer(static_cast<int32_t>(100 + i), videos[i]));
        g->layers().setOGLayers(layers);
        return g;
    }

    // One hot-backup pair, enabled or not, and the global switch.
    void pair(const SVideoId& master, const SVideoId& backup, bool entryEnabled, bool globalEnabled) {
        uint8_t id = 0;
        ASSERT_TRUE(record().addInputHotBackup(id));
        uint8_t first8[8] = {id, static_cast<uint8_t>(entryEnabled ? 1 : 0)};
        static_assert(sizeof(SVideoId) == 6);
        std::memcpy(first8 + 2, &master, sizeof(SVideoId));
        ASSERT_TRUE(record().setInputHotBackupVideos(id, first8, backup));
        record().setInputHotBackupGlobalEnable(globalEnabled ? 1 : 0);
    }

    static void setSignal(CInputBoardSimulator* board, uint8_t videoIdx, bool connected, uint16_t width = 1920,
                          uint16_t height = 1080) {
        SVideoSignalInfo signal;
        signal.flags = connected ? 1 : 0;
        signal.width = connected ? width : 0;
        signal.height = connected ? height : 0;
        signal.frameRate = connected ? 6000.0f : 0.0f;
        board->getInputPort(videoIdx)->getVideoSource()->signalInfo(signal);
    }

    testsupport::OwnModel own;
    grouptest::Chassis chassis{own.tree};
    testsupport::FakeModelServices services;
};

}  // namespace reactiontest
