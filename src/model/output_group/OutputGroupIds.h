#pragma once
// The ids the output groups of one device hand out: output port entry ids
// and custom layer split line ids, each unique over every group of the
// device and never reused while it runs. The device's model owns one and
// hands it to the groups it builds; a group built without one has its own.
// Loop thread, like the groups.

#include <cstdint>
#include <functional>

#include "core/loop/LoopAssert.h"

class COutputGroupIds {
public:
    static constexpr int32_t kFirstOutputPortId = 6655;

    // A new output port entry's id.
    int32_t takeOutputPortId() {
        TAMRIK_ASSERT_LOOP_THREAD();
        return m_nextOutputPortId++;
    }
    // A kept id (a loaded entry) moves the counter past it, so that no new
    // entry is numbered like it.
    void keepOutputPortId(int32_t id);
    // The custom split line id after the last one given that `used` does not
    // hold (1 to 255, round); whenAllUsed when every one is used. Kept as
    // the last one given.
    uint8_t takeSplitLineId(const std::function<bool(uint8_t)>& used, uint8_t whenAllUsed);
    // Both counters start again (tests).
    void reset();

private:
    int32_t m_nextOutputPortId = kFirstOutputPortId;
    uint8_t m_lastSplitLineId = 0;
};
