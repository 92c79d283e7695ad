#pragma once
// The output threads of the two FPGA links, as far as the output manager
// needs them: the SPI thread serves channel type 10, the LAN thread channel
// type 11. Both pace and send like the base thread. Threads as in
// CBaseOutputThread.

#include "core/OutputThread.h"

class CFpgaSpiOutputThread : public CBaseOutputThread {
public:
    CFpgaSpiOutputThread() { m_name = "CFpgaSpiOutputThread"; }
    bool isChannel(int32_t channelType) override { return channelType == FrameChannelType_ATF_SPI; }
};

class CFpgaLanOutputThread : public CBaseOutputThread {
public:
    CFpgaLanOutputThread() { m_name = "CFpgaLanOutputThread"; }
    bool isChannel(int32_t channelType) override { return channelType == FrameChannelType_ATF_LAN; }
};
