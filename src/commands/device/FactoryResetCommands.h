#pragma once
// Factory reset keeping what the host asks to keep, and the parameter write
// without blocks beside it. The reset is refused while one is under way
// (work kind 6, set here as the job is posted and cleared by the job).
// Neither answers. Main loop thread.

#include <cstdint>

// The keep flags of a factory reset: payload uint16, bits 0 to 4.
struct SFactoryResetFlags {
    bool bSaveIp = false;
    bool bSaveLayout = false;
    bool bSaveEdid = false;
    bool bSaveUserInfo = false;
    bool bSaveImageLib = false;

    static SFactoryResetFlags fromWord(uint16_t flags) {
        return {(flags & 0x01) != 0, (flags & 0x02) != 0, (flags & 0x04) != 0, (flags & 0x08) != 0,
                (flags & 0x10) != 0};
    }
};
