#pragma once
// Channel, control and board-type codes carried by every frame, with their
// log texts. Plain values; thread-safe.

#include <cstdint>
#include <string>

enum FrameChannelType : int32_t {
    FrameChannelType_UNKNOW = -1,
    FrameChannelType_FTA_SPI = 0,
    FrameChannelType_HTA_LAN = 1,
    FrameChannelType_HTA_USB = 2,
    FrameChannelType_HTA_RS232 = 3,
    FrameChannelType_PowerTA_UART = 4,
    FrameChannelType_FATA_RS232 = 5,
    FrameChannelType_FTA_LAN = 6,
    FrameChannelType_MMCTA_UART = 7,
    FrameChannelType_MMVTA_UART = 8,
    FrameChannelType_FMTA_UART = 9,
    FrameChannelType_ATF_SPI = 10,
    FrameChannelType_ATF_LAN = 11,
    FrameChannelType_ATH_LAN = 12,
    FrameChannelType_ATH_USB = 13,
    FrameChannelType_ATH_RS232 = 14,
    FrameChannelType_ATPower_UART = 15,
    FrameChannelType_ATFA_RS232 = 16,
    FrameChannelType_ATMMC_UART = 17,
    FrameChannelType_ATMMV_UART = 18,
    FrameChannelType_ATFM_UART = 19,
    FrameChannelType_COMPOSITE = 255,
};

// What a channel is to the router, the frame factory and the output
// manager: whose frames it reads, and whether it is one of the three
// microcontroller lines (their writers pace and queue their own output).
enum class EChannelKind : uint8_t {
    Other,       // written by the service only, or no channel at all
    HostIn,      // host frames from a host or a peer that speaks them (1 to 5)
    FpgaIn,      // FPGA frames from the FPGA (0, 6)
    HostLineIn,  // host frames from a microcontroller line (7, 9)
    FpgaLineIn,  // FPGA frames from the video microcontroller's line (8)
    LineOut,     // frames written to a microcontroller line (17 to 19)
};

constexpr EChannelKind channelKind(int32_t channel) {
    switch (channel) {
        case FrameChannelType_HTA_LAN:
        case FrameChannelType_HTA_USB:
        case FrameChannelType_HTA_RS232:
        case FrameChannelType_PowerTA_UART:
        case FrameChannelType_FATA_RS232: return EChannelKind::HostIn;
        case FrameChannelType_FTA_SPI:
        case FrameChannelType_FTA_LAN: return EChannelKind::FpgaIn;
        case FrameChannelType_MMCTA_UART:
        case FrameChannelType_FMTA_UART: return EChannelKind::HostLineIn;
        case FrameChannelType_MMVTA_UART: return EChannelKind::FpgaLineIn;
        case FrameChannelType_ATMMC_UART:
        case FrameChannelType_ATMMV_UART:
        case FrameChannelType_ATFM_UART: return EChannelKind::LineOut;
        default: return EChannelKind::Other;
    }
}
// Frames read in host-frame form (parsed as host commands).
constexpr bool readsHostFrames(EChannelKind kind) {
    return kind == EChannelKind::HostIn || kind == EChannelKind::HostLineIn;
}
// Frames read in FPGA-frame form.
constexpr bool readsFpgaFrames(EChannelKind kind) {
    return kind == EChannelKind::FpgaIn || kind == EChannelKind::FpgaLineIn;
}
constexpr bool isSerialLine(EChannelKind kind) {
    return kind == EChannelKind::HostLineIn || kind == EChannelKind::FpgaLineIn || kind == EChannelKind::LineOut;
}

enum FrameControlType : int32_t {
    FrameControlType_UNKNOWN = -1,
    FrameControlType_UPGRADE_ATFA_RS232 = 0,
    FrameControlType_UPGRADE_ATPower_UART = 1,
    FrameControlType_DETECTRCV_AUTOMATIC = 2,
    FrameControlType_TRANSPARENT_RCV = 3,
    FrameControlType_INTERRUPT_RCV = 4,
};

// The 8-bit board type of a chassis slot.
enum EBoardType : uint8_t {
    EBoardType_Invalid = 0x00,
    EBoardType_DVIx4In = 0x10,
    EBoardType_HDMIx4In = 0x11,
    EBoardType_3IN1In = 0x12,
    EBoardType_12GSDIx4In = 0x13,
    EBoardType_HDMI2p1 = 0x14,
    EBoardType_DP1p4x4In = 0x15,
    EBoardType_3GSDIx4In = 0x16,
    EBoardType_DP1p4x2In = 0x17,
    EBoardType_MixVideoBoardIn = 0x18,
    EBoardType_HDMIx2In = 0x1B,
    EBoardType_12GSDIx2In = 0x1C,
    EBoardType_12GSDIx1In = 0x1D,
    EBoardType_12GSDIx2In_B = 0x1E,
    EBoardType_DP1p2In = 0x1F,
    EBoardType_VGAx4In = 0x20,
    EBoardType_VGAx2_CVBSx2In = 0x21,
    EBoardType_CVBSx4In = 0x22,
    EBoardType_2IN1_AIn = 0x23,
    EBoardType_IPx2In = 0x24,
    EBoardType_HDMI2p0_AIn = 0x25,
    EBoardType_DP1p2_AIn = 0x26,
    EBoardType_10GFiber = 0x80,
    EBoardType_RJ45x10Netport = 0x81,
    EBoardType_RJ45x8Netport = 0x82,
    EBoardType_5GNetport = 0x83,
    EBoardType_RJ45x20Netport = 0x84,
    EBoardType_5GFiberx4 = 0x85,
    EBoardType_10GFiberToNetx8Orx4 = 0x86,
    EBoardType_10GFiberx4 = 0x87,
    EBoardType_DVIx4Out = 0xA0,
    EBoardType_HDMIx4Out = 0xA1,
    EBoardType_HDMI2p0Out = 0xB0,
    EBoardType_PreViewOut = 0xC0,
    EBoardType_Main = 0xF0,
    EBoardType_Back = 0xF1,
    EBoardType_FrontPanel = 0xF8,
    EBoardType_Broadcast = 0xFF,
};

std::string frameChannelTypeToString(int32_t value);
std::string frameControlTypeToString(int32_t value);
// Only the low 8 bits of the value are looked at.
std::string boardTypeToString(int64_t value);
