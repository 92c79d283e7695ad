/*
 * Builds a single protocol data block in memory so that a test can check its bytes. A test fills
 * the fake's public fields and calls build(), which runs the inherited buildDataBlock(). The
 * accessors that it may consult answer from those fields, or with a fixed empty, zero or success
 * result. The test then reads numbers out of the returned bytes with le16() and le32(), and
 * model() hands it the global simulator helper. Fields have to be filled before build(), except
 * the block code, which build() sets itself.
 */
#pragma once
// A data-block builder whose accessors answer from plain fields, and
// little-endian readers for checking built blocks.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/HostBlockValues.h"
#include "protocol/datablocks/ArmToHostAnswer.h"

namespace blocktest {

class FakeAnswer : public CArmToHostAnswer {
public:
    uint16_t code = 0;
    std::vector<uint8_t> kinds;
    // Raw pointers that this class does not free: the groups must stay alive for as long as
    // build() may hand them out.
    std::vector<COutputGroup*> groups;
    bool hasQuickFile = false;
    SQuickFileSnapshot quickFile;

    // Builds one block into a fresh zeroed buffer of `capacity` bytes.
    std::vector<uint8_t> build(uint16_t blockCode, uint32_t capacity = kDataBlockReadCapacity) {
        // Stored before the build starts, because getDataBlockCode() answers from this field.
        code = blockCode;
        std::vector<uint8_t> buffer(capacity, 0);
        const uint32_t length = buildDataBlock(blockCode, buffer.data(), capacity);
        // Cut to the length the builder reported, so size() is the block's length and a reported 0
        // gives an empty vector.
        buffer.resize(length);
        return buffer;
    }

    BoardList getInputBoards() override { return {}; }
    BoardList getVideoOutputBoards() override { return {}; }
    BoardList getPreviewBoards() override { return {}; }
    BoardList getFiberBoards() override { return {}; }
    BoardList getNetportBoards() override { return {}; }
    BoardList getOtherBoards() override { return {}; }
    bool getOutputPortInfos(OutputPortSelection&) override { return true; }
    bool getLayerInfos(LayerSelection&) override { return true; }
    std::vector<COutputGroup*> getOutputGroups() override { return groups; }
    COutputGroup* getOutputGroupItemIds(std::vector<uint32_t>&) override { return nullptr; }
    bool getSceneGroupInfos(uint8_t&, std::vector<SOGSceneGroup>&) override { return true; }
    std::vector<uint32_t> getPresetSceneNameKeys() override { return {}; }
    std::vector<uint32_t> getPresetSceneKeys() override { return {}; }
    std::vector<SOsdSelection> getOsdInfos() override { return {}; }
    std::vector<SImageLibImageInfo> getImageLibImageInfos() override { return {}; }
    std::vector<uint8_t> getImageLibThumbnailRequest() override { return {}; }
    std::vector<uint32_t> getImageLibImageThumbnailIds() override { return {}; }
    SOGParamIdSelection getOutputGroupParamIds() override { return {}; }
    bool getProcessKinds(std::vector<uint8_t>& out) override {
        // Appends, so whatever the caller already holds in out stays in front.
        out.insert(out.end(), kinds.begin(), kinds.end());
        return true;
    }
    bool getUDiskFileKind(uint8_t& out) override { return (out = 0, true); }
    bool getRcvFileKind(uint8_t& out) override { return (out = 0, true); }
    std::vector<SInputBindInfo> getInputBindInfos() override { return {}; }
    std::vector<SInputGroupInfo> getInputGroupInfos() override { return {}; }
    std::vector<SIpcInfo> getIpcInfos() override { return {}; }
    SIpcListSelection getIpcListInfos() override { return {}; }
    SIpcJointSelection getIpcJointConfigInfos() override { return {}; }
    uint16_t getDataBlockCode() override { return code; }
    bool getRequestedQuickFileState(SQuickFileSnapshot& out) override {
        // Without a quick file, out keeps the caller's contents and only the false result tells.
        if (hasQuickFile) out = quickFile;
        return hasQuickFile;
    }
    uint16_t getRequestId() override { return 0; }
    int32_t getChannelType() override { return 1; }
    RouteHead getRoute() override { return {}; }
};

// at() throws on a block that is too short, so the test fails instead of reading past the end.
// Bytes 34 12 give 0x1234.
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The low half comes first: bytes 78 56 34 12 give 0x12345678.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

inline CDeviceSimulatorHelper& model() {
    // Called for its effect only, ahead of the dereference: the global pointer has to be set by
    // the time it returns.
    getDeviceSimulator();
    return *g_deviceSimulatorHelper;
}

}  // namespace blocktest
