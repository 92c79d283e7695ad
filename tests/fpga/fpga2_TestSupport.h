#pragma once
// Shared set-up of the hot-backup, scaler, mode and audio frame tests: a
// model and chassis of the case's own, working mode 0, and a recorder for
// the senders that post at once.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "output_TestSupport.h"
#include "color_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/ScalerModel.h"
#include "model/group_TestSupport.h"

namespace fpga2test {

using colortest::Bytes;
using colortest::hexBytes;

// The parts of the model the scaler frames and picture senders read.
inline SScalerModel scalerParts(CDeviceSimulatorHelper& model) {
    return SScalerModel{model.boardTree(), model.getDeviceParam(), model.outputGroupList(), model.layerBackupMap()};
}

// The hot-backup pairs in list order: {enable, master, backup}.
struct SPair {
    uint8_t enable;
    SVideoId master;
    SVideoId backup;
};

class FrameFixture : public grouptest::OwnModelTest {
protected:
    grouptest::Chassis chassis{own.tree};
    linkstest::WrapperRecorder sent;

    void SetUp() override {
        basic().setDeviceMode(0);
        fpgatest::outputManager().setSender([this](const FrameWrapperPtr& f) { sent.add(f); });
    }
    void TearDown() override { fpgatest::restoreLinkSender(); }

    CBasicData& basic() { return own.state.getDeviceParam(); }

    // Replaces the hot-backup list.
    void setPairs(uint8_t globalEnable, const std::vector<SPair>& pairs) {
        CBasicData& b = basic();
        for (const auto& p : b.getInputHotBackupInfo().second) b.deleteInputHotBackup(p.ihbInfo_backupId);
        for (const SPair& p : pairs) {
            uint8_t id = 0;
            ASSERT_TRUE(b.addInputHotBackup(id));
            uint8_t first8[8] = {id, p.enable};
            std::memcpy(first8 + 2, &p.master, sizeof(SVideoId));
            ASSERT_TRUE(b.setInputHotBackupVideos(id, first8, p.backup));
        }
        b.setInputHotBackupGlobalEnable(globalEnable);
    }

    // Waits for n posted frames and makes sure no more come.
    std::vector<FrameWrapperPtr> got(size_t n) {
        EXPECT_TRUE(sent.waitFor(n));
        EXPECT_FALSE(sent.waitFor(n + 1, 100));
        auto frames = sent.frames();
        sent.clear();
        return frames;
    }
};

inline SVideoId video(uint16_t slot, uint8_t boardType, uint8_t videoType, uint8_t videoIdx) {
    SVideoId id;
    id.boardSlot = slot;
    id.boardType = boardType;
    id.videoType = videoType;
    id.videoIdx = videoIdx;
    return id;
}

}  // namespace fpga2test
