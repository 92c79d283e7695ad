#pragma once
// Helpers of the output-group tests: a log capture and a chassis fixture that
// plugs boards into a case's own tree (or, for the app suite, the installed
// one) and pulls them out again.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/OwnModel.h"
#include "board_TestSupport.h"

namespace grouptest {

using LogCapture = testsupport::LogCapture;

// Plugs boards into a tree for one test and removes them afterwards, so
// that a tree that outlives the test is left as it was built.
class Chassis {
public:
    // Input slots 1 to 16, output slots 17 to 24.
    static constexpr uint8_t kFirstInputSlot = 1;
    static constexpr uint8_t kFirstOutputSlot = 17;

    // A case's own tree (declare the chassis after the model it plugs into).
    explicit Chassis(CDeviceSimulator& tree) : m_tree(&tree) {
        m_tree->getMainBoard(false)->dealFpgaBoardInfo(boardtest::mainRecord(kFirstInputSlot, 16, kFirstOutputSlot, 8));
    }
    ~Chassis() {
        for (auto it = m_plugged.rbegin(); it != m_plugged.rend(); ++it) m_tree->removeSubBoard(it->first, it->second);
    }

    // An input board with ports of video type 0x11 and the given indices;
    // each port's signal is connected at width x height, 60 Hz.
    CInputBoardSimulator* addInputBoard(uint8_t slot, const std::vector<uint8_t>& videoIdx, uint16_t width = 1920,
                                        uint16_t height = 1080, uint8_t boardType = 0x11) {
        auto* board = dynamic_cast<CInputBoardSimulator*>(m_tree->addSubBoard(slot, slot, boardType, boardType, 4, 1, 0, 0));
        EXPECT_NE(board, nullptr);
        if (board == nullptr) return nullptr;
        m_plugged.emplace_back(slot, boardType);
        uint8_t portIndex = 0;
        for (uint8_t idx : videoIdx) {
            CInputPortSimulator* port = board->addInputPort(0x11, idx, portIndex++);
            if (port != nullptr && port->getVideoSource() != nullptr) {
                SVideoSignalInfo signal;
                signal.flags = 1;
                signal.width = width;
                signal.height = height;
                signal.frameRate = 6000.0f;
                port->getVideoSource()->signalInfo(signal);
            }
        }
        return board;
    }

    CNetportBoardSimulator* addNetportBoard(uint8_t slot, uint8_t portCount) {
        auto* board = dynamic_cast<CNetportBoardSimulator*>(m_tree->addSubBoard(slot, slot, 0x81, 0x81, 5, 1, 0, 0));
        EXPECT_NE(board, nullptr);
        if (board == nullptr) return nullptr;
        m_plugged.emplace_back(slot, 0x81);
        for (uint8_t i = 0; i < portCount; ++i) board->addNetport(0x81, i, 0, static_cast<uint16_t>(slot * 64 + i));
        return board;
    }

    CDeviceSimulator* tree() const { return m_tree; }

private:
    CDeviceSimulator* m_tree;
    std::vector<std::pair<uint8_t, uint8_t>> m_plugged;
};

// The fixture of cases that build their own model (a chassis, when a case
// needs one, goes on its tree: Chassis chassis{own.tree}).
class OwnModelTest : public ::testing::Test {
protected:
    CDeviceSimulatorHelper& model() { return own.state; }

    testsupport::OwnModel own;
};

// A net-port board in slot 17 with two ports (port 1 named by net-port group
// 0 at brightness 2000, enabled; port 0 by no group: at 5000; port 1 at 3000
// until the groups are applied), an HDMI input board in slot 5, and output
// group 0 showing that board's first input, the audio following the layers
// with nothing applied yet, in the run-time state of the chassis's tree. The
// caller keeps and restores the device record of a model it does not own.
struct SNetportAudioScene {
    std::vector<CNetportSimulator*> ports;
    COutputGroup* group = nullptr;
};

inline SNetportAudioScene netportAudioScene(Chassis& chassis, CDeviceSimulatorHelper& state) {
    SNetportAudioScene scene;
    CNetportBoardSimulator* board = chassis.addNetportBoard(17, 2);
    if (board == nullptr || chassis.addInputBoard(5, {0}) == nullptr) return scene;
    scene.ports = board->getNetportList();
    scene.ports[0]->setBright(5000);
    scene.ports[1]->setBright(3000);
    CBasicData& basic = state.getDeviceParam();
    SNetportGroup netports;
    netports.netportGroupInfo_bright = 2000;
    netports.netportGroupInfo_content[0] = 0x02;  // netport 1
    basic.setNetportGroup(0, netports);
    basic.setNetportGroupEnable(1);
    scene.group = state.addOutputGroup(0, 1, 1);
    SOGLayerInfo layer;
    layer.layerId = 1;
    layer.boardSlot = 5;
    layer.boardType = 0x11;
    layer.videoType = 0x11;
    layer.videoIdx = 0;
    layer.flag = 0x08;
    scene.group->layers().setOGLayers({layer});
    basic.setAudioSource(0, 0);
    basic.setAppliedAudioSource(0, 0);
    return scene;
}

// The scene in the installed model (the app suite's cases).

inline std::vector<int32_t> layerIds(const COutputGroup& g) {
    std::vector<int32_t> ids;
    for (const auto& l : g.layers().getOGLayers()) ids.push_back(int32_t(l.layerId));
    return ids;
}

// A video layer of 1920x1080 showing `v` (flag 0x08: its source present).
inline SOGLayerInfo videoLayer(int32_t id, const SVideoId& v, uint8_t flag = 0x08) {
    SOGLayerInfo l;
    l.layerId = id;
    l.sourceType = EOGLayerSourceType_Video;
    l.flag = flag;
    l.boardSlot = v.boardSlot;
    l.boardType = v.boardType;
    l.boardIdx = v.boardIdx;
    l.videoType = v.videoType;
    l.videoIdx = v.videoIdx;
    l.width = 1920;
    l.height = 1080;
    return l;
}

}  // namespace grouptest
