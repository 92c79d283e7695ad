#pragma once
// The descriptor every FPGA frame builder fills (SFrame) and the send paths
// that turn it into a frame wrapper: over the raw-Ethernet LAN link (behind
// the 32-byte raw header, padded to at least 32 frame bytes), over SPI, or
// to the main-board video microcontroller. Stateless: each send goes to the
// router's send side its caller was handed (app builds the router and hands
// it down); called on the builder's thread, the router serialises the
// hand-off to the output side.

#include <cstdint>
#include <list>
#include <memory>

#include "core/frames/FrameWrapper.h"
#include "fpga/FpgaFrameLimits.h"

class COutputBaseFrame;
class IFrameOutput;

#pragma pack(push, 1)
struct SFrame {
    uint16_t slot;        // destination slot; 0x00F0 for the main board's FPGA
    uint8_t boardType;    // EBoardType of the destination
    uint8_t chipIdx;      // kept only for board types 0xF0, 0xF1 and 0x90
    int32_t interval;     // pacing in milliseconds
    int32_t channel;      // 1 = SPI, anything else = LAN
    int32_t queueWord;    // the wrapper's queue mode
    int32_t controlType;  // -1 ordinary; 5 to the video microcontroller
    uint16_t payloadLen;  // valid bytes in payload
    uint32_t sendFlag;
    uint8_t payload[kFpgaPayloadMax];
};
#pragma pack(pop)
static_assert(sizeof(SFrame) == 3482, "SFrame is a packed record");

constexpr int32_t kSFrameChannelSpi = 1;
constexpr int32_t kSFrameControlVideoMcu = 5;

// Converts and posts through the frame router at once.
void sendSFrameWrapper(IFrameOutput& output, const SFrame& frame, const char* name);
// Converts only (channel alone chooses SPI or LAN) and hands it back.
FrameWrapperPtr wrapFpgaFrame(const SFrame& frame, const char* name);
// Posts a collected list: nothing, one raw frame, or one serial frame that
// keeps the list's order.
void sendFrameList(IFrameOutput& output, const std::list<FrameWrapperPtr>& frames);
// Hands a built serial or fast output frame to the router.
void postOutputFrame(IFrameOutput& output, const std::shared_ptr<COutputBaseFrame>& frame);
// Sends host-supplied bytes unchanged as one FPGA frame over LAN; bytes
// beyond the payload area are refused (logged), not cut.
void sendFpgaDebugCmd(IFrameOutput& output, const uint8_t* data, uint16_t length);
