#pragma once
// The host's data-block read (class 0x00, command 0x01): runs the requested
// code's builder into a buffer and answers the asking host with one 0x00F1
// frame, or with 0x00F9 fragments when the request allows a large answer.
// It also answers the builder's accessors from the request's selector bytes,
// never reading past the bytes the frame carries.
//
// Reads are held back until the device parameters are ready, but for no
// longer than 23 s after the first read (this object is made on the first
// read). Main loop thread: the host parser drives the one object, one frame
// at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/HostToArmBaseFrame.h"
#include "protocol/datablocks/ArmToHostAnswer.h"

class CHostToArmFrame000100 : public CHostToArmFrame00, private CArmToHostAnswer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::nanoseconds kReadyGrace{22999999999};
    static constexpr uint16_t kFragmentLen = 1400;
    static constexpr size_t kFragmentHeaderLen = 26;

    explicit CHostToArmFrame000100(std::string className);

    bool isReady() override;
    std::vector<FrameWrapperPtr> localProcess() override;

    // Replaces the clock and takes the creation time from it again.
    void setClock(Clock clock);
    static std::vector<uint16_t> getFragmentLengths(uint32_t length);

    // ---- the builder's accessors, answered from the current request ----
    BoardList getInputBoards() override;
    BoardList getVideoOutputBoards() override;
    BoardList getPreviewBoards() override;
    BoardList getFiberBoards() override;
    BoardList getNetportBoards() override;
    BoardList getOtherBoards() override;
    bool getOutputPortInfos(OutputPortSelection& out) override;
    bool getLayerInfos(LayerSelection& out) override;
    std::vector<COutputGroup*> getOutputGroups() override;
    COutputGroup* getOutputGroupItemIds(std::vector<uint32_t>& ids) override;
    bool getSceneGroupInfos(uint8_t& groupIdx, std::vector<SOGSceneGroup>& out) override;
    std::vector<uint32_t> getPresetSceneNameKeys() override;
    std::vector<uint32_t> getPresetSceneKeys() override;
    std::vector<SOsdSelection> getOsdInfos() override;
    std::vector<SImageLibImageInfo> getImageLibImageInfos() override;
    std::vector<uint8_t> getImageLibThumbnailRequest() override;
    std::vector<uint32_t> getImageLibImageThumbnailIds() override;
    SOGParamIdSelection getOutputGroupParamIds() override;
    bool getProcessKinds(std::vector<uint8_t>& out) override;
    bool getUDiskFileKind(uint8_t& out) override;
    bool getRcvFileKind(uint8_t& out) override;
    std::vector<SInputBindInfo> getInputBindInfos() override;
    std::vector<SInputGroupInfo> getInputGroupInfos() override;
    std::vector<SIpcInfo> getIpcInfos() override;
    SIpcListSelection getIpcListInfos() override;
    SIpcJointSelection getIpcJointConfigInfos() override;
    uint16_t getDataBlockCode() override;
    bool getRequestedQuickFileState(SQuickFileSnapshot& out) override;
    uint16_t getRequestId() override;
    int32_t getChannelType() override;
    RouteHead getRoute() override;


private:
    void answerBlock(std::vector<FrameWrapperPtr>& answers, const uint8_t* block, uint32_t length,
                     const std::string& name) const;
    void answerBlockFragments(std::vector<FrameWrapperPtr>& answers, const uint8_t* block, uint32_t length,
                              const std::string& name) const;

    // Selector bytes: little-endian reads at payload offsets; past the end
    // of the frame they read as 0.
    uint32_t payloadSize() const;
    uint8_t p8(uint32_t offset) const;
    uint16_t p16(uint32_t offset) const;
    uint32_t p32(uint32_t offset) const;
    // How many of `count` entries of `size` bytes from `offset` begin inside
    // the payload.
    uint32_t entriesPresent(uint32_t offset, uint32_t count, uint32_t size) const;
    // The 16-bit list ids the request names (count at the selector), those
    // that fit the 8-bit ids of the keyed lists.
    std::vector<uint8_t> selectedListIds() const;
    BoardList selectBoards(const std::function<CBaseBoard*(uint16_t slot, uint8_t type)>& find) const;

    Clock m_now;
    std::chrono::steady_clock::time_point m_createdAt;
};
