#pragma once
// The carrier of one frame in or out, whatever the transport. Always held by
// std::shared_ptr. Filled by one thread before it is handed on; afterwards
// only the output side writes it (time, tm, and the descriptor of serial
// frames' routes).

#include <cstdint>
#include <memory>
#include <string>

#include "core/frames/FrameRoute.h"
#include "core/frames/FrameTypes.h"

struct _stFrameWrapper {
    explicit _stFrameWrapper(bool withInfo);
    ~_stFrameWrapper();
    _stFrameWrapper(const _stFrameWrapper&) = delete;
    _stFrameWrapper& operator=(const _stFrameWrapper&) = delete;

    // Replaces the bytes with a copy of [bytes, bytes + size).
    void setData(const uint8_t* bytes, int64_t size);

    // Where it came from, or where it goes back (core/frames/FrameRoute.h).
    SFrameRoute route;
    // The IPv4 address (network byte order) of the host a frame came from
    // over TCP or UDP, 0 for any other: bounds every host shares keep a
    // share per source address by it.
    uint32_t sourceAddress = 0;
    int32_t channelType = FrameChannelType_UNKNOW;
    int32_t controlType = FrameControlType_UNKNOWN;
    int32_t queueMode = 1;
    int64_t time = 0;
    int64_t tm = 0;
    uint32_t interval = 0;
    uint16_t slot = 0;
    uint8_t boardType = 0;
    uint8_t chipIdx = 0;
    std::string info;
    uint8_t* data = nullptr;
    int64_t bufferSize = 0;
    int32_t sendEnabled = 1;
    std::string debug;
};

using FrameWrapperPtr = std::shared_ptr<_stFrameWrapper>;

// The one-line log description of a wrapper.
std::string frameWrapperToString(const _stFrameWrapper& wrapper);
inline std::string frameWrapperToString(const FrameWrapperPtr& wrapper) {
    return wrapper ? frameWrapperToString(*wrapper) : std::string("null wrapper");
}
