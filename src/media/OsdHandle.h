#pragma once
// The OSD job (type 10): draws an OSD item of a group again and sends it to
// the FPGA. Built by a host command on the main loop thread (the group set
// holds the group and, on a valid double canvas, the linked group); run once
// on a pool thread by COsdWorker. Drawing is not attached yet: a run logs
// that and sends nothing. The posting command marks the job's busy kind;
// the run clears it whichever way it ends.

#include <array>
#include <cstdint>
#include <set>

#include "core/Worker.h"

struct _stFrameWrapper;

class COsdHandle : public CBaseEvent {
public:
    static constexpr int32_t kJobType = 10;
    static constexpr int32_t kOpRedraw = 2;
    static constexpr int32_t kOpLoadLogo = 5;

    // Main loop thread. request may be null (no reply route).
    COsdHandle(int32_t operation, uint8_t groupIdx, uint8_t osdId, std::set<uint8_t> furtherIds, uint16_t requestId,
               const _stFrameWrapper* request, CEventCreator* creator);

    // Pool thread.
    void run();

    int32_t operation() const { return m_operation; }
    uint8_t groupIdx() const { return m_groupIdx; }
    uint8_t osdId() const { return m_osdId; }
    uint16_t requestId() const { return m_requestId; }
    const std::set<uint8_t>& groups() const { return m_groups; }
    // The work kind the job keeps busy: 18 while a logo picture loads, 17
    // while a picture item is drawn, else 5 (a subtitle).
    int32_t busyKind() const { return m_busyKind; }

private:
    int32_t m_operation;
    uint8_t m_groupIdx;
    uint8_t m_osdId;
    std::set<uint8_t> m_furtherIds;
    uint16_t m_requestId;
    std::array<uint8_t, 24> m_route{};
    std::set<uint8_t> m_groups;
    int32_t m_busyKind;
};
