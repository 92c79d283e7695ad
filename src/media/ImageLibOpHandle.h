#pragma once
// A job for the image-library worker (type 11): the operation and the
// request it answers. Built by any thread, run on a pool thread.

#include <array>
#include <cstdint>

#include "core/Worker.h"

class CImageLibOpHandle : public CBaseEvent {
public:
    static constexpr int32_t kType = 11;
    static constexpr uint8_t kOpUpdate = 9;  // bring the image library up to date with the peer

    CImageLibOpHandle(uint8_t operation, uint16_t requestId, int32_t channelType)
        : CBaseEvent(kType, nullptr), m_operation(operation), m_requestId(requestId), m_channelType(channelType) {}

    uint8_t m_operation;
    uint16_t m_requestId;
    std::array<uint8_t, 24> m_route{};  // empty: nobody to answer
    int32_t m_channelType;
};
