#pragma once
// The background-image job (type 0). Built by a host command on the main
// loop thread, which fills its group set (the group and, on a valid double
// canvas, the linked group); run once on a pool thread by
// CBackgroundImageWorker. Loading a picture (op 1) is not attached yet; the
// job run by an output-group removal (op 2) loads and sends nothing. The
// command that posts a load marks work kind 16 busy; the run clears it.

#include <array>
#include <cstdint>
#include <set>

#include "core/Worker.h"

struct _stFrameWrapper;

class CBackgroundImageHandle : public CBaseEvent {
public:
    static constexpr int32_t kJobType = 0;
    static constexpr uint8_t kOpLoad = 1;
    static constexpr uint8_t kOpGroupRemoved = 2;
    static constexpr uint8_t kNoImage = 255;

    // Main loop thread: reads the group's double canvas. request may be null
    // (no reply route).
    CBackgroundImageHandle(uint8_t op, uint8_t groupIdx, uint8_t imageId, uint16_t requestId,
                           const _stFrameWrapper* request);

    // Pool thread.
    void run();

    uint8_t op() const { return m_op; }
    uint8_t groupIdx() const { return m_groupIdx; }
    uint8_t imageId() const { return m_imageId; }
    uint16_t requestId() const { return m_requestId; }
    const std::set<uint8_t>& groups() const { return m_groups; }
    const std::array<uint8_t, 24>& route() const { return m_route; }

private:
    uint8_t m_op;
    uint8_t m_groupIdx;
    uint8_t m_imageId;
    uint16_t m_requestId;
    std::array<uint8_t, 24> m_route{};
    std::set<uint8_t> m_groups;
};
