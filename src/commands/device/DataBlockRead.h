#pragma once
// The host's data-block read (class 0x00, command 0x01): runs the requested
// code's builder into a buffer and answers the asking host with one 0x00F1
// frame, or with 0x00F9 fragments when the request allows a large answer.
// The builder gets the request (payload, request id, route, channel) as a
// value and never reads past the bytes the frame carries.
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

#include "commands/base/HostCommand.h"
#include "protocol/HostToArmBaseFrame.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "platform/SteadyClock.h"

class CHostToArmFrame000100 : public THostCommand<0x000100, CHostToArmFrame00> {
public:
    static constexpr std::chrono::nanoseconds kReadyGrace{22999999999};
    static constexpr uint16_t kFragmentLen = 1400;
    static constexpr size_t kFragmentHeaderLen = 26;
    // The requested block code, at payload offset 6.
    static constexpr uint32_t kCodeAt = 6;

    explicit CHostToArmFrame000100(std::string className);

    bool isReady() override;
    std::vector<FrameWrapperPtr> localProcess() override;

    // Replaces the clock and takes the creation time from it again.
    void setClock(SteadyClock clock);
    static std::vector<uint16_t> getFragmentLengths(uint32_t length);

    // The current frame's request as the block builder sees it: its code,
    // payload, request id, route and channel.
    CBlockRequest blockRequest() const;

private:
    void answerBlock(std::vector<FrameWrapperPtr>& answers, const uint8_t* block, uint32_t length,
                     const std::string& name) const;
    void answerBlockFragments(std::vector<FrameWrapperPtr>& answers, const uint8_t* block, uint32_t length,
                              const std::string& name) const;

    SteadyClock m_clock;
    std::chrono::steady_clock::time_point m_createdAt;
};
