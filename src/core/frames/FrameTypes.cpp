/*
 * Turns the numeric channel, control and board codes of a frame into fixed texts, which the
 * wrapper's log line puts together. Each function is a pure switch with a fallback text, so a code
 * from outside the enums is still printable and nothing here fails or keeps state. Channel and
 * control codes are matched on their full value, board codes on the low byte alone. The fallback
 * texts don't carry the number, so a log line shows that a code was unknown but not which one it
 * was.
 */
#include "core/frames/FrameTypes.h"

// All 32 bits count here: 255 gives the composite text, but 257 gives the fallback and not the
// text of channel 1.
std::string frameChannelTypeToString(int32_t value) {
    switch (value) {
        // The value a wrapper holds until its channel is set, so this text in a log can also mean
        // a frame nobody filled in.
        case FrameChannelType_UNKNOW: return "FrameChannelType_UNKNOW";
        case FrameChannelType_FTA_SPI: return "FrameChannelType_FTA_SPI";
        case FrameChannelType_HTA_LAN: return "FrameChannelType_HTA_LAN";
        case FrameChannelType_HTA_USB: return "FrameChannelType_HTA_USB";
        case FrameChannelType_HTA_RS232: return "FrameChannelType_HTA_RS232";
        case FrameChannelType_PowerTA_UART: return "FrameChannelType_PowerTA_UART";
        case FrameChannelType_FATA_RS232: return "FrameChannelType_FATA_RS232";
        case FrameChannelType_FTA_LAN: return "FrameChannelType_FTA_LAN";
        case FrameChannelType_MMCTA_UART: return "FrameChannelType_MMCTA_UART";
        case FrameChannelType_MMVTA_UART: return "FrameChannelType_MMVTA_UART";
        case FrameChannelType_FMTA_UART: return "FrameChannelType_FMTA_UART";
        case FrameChannelType_ATF_SPI: return "FrameChannelType_ATF_SPI";
        case FrameChannelType_ATF_LAN: return "FrameChannelType_ATF_LAN";
        case FrameChannelType_ATH_LAN: return "FrameChannelType_ATH_LAN";
        case FrameChannelType_ATH_USB: return "FrameChannelType_ATH_USB";
        case FrameChannelType_ATH_RS232: return "FrameChannelType_ATH_RS232";
        case FrameChannelType_ATPower_UART: return "FrameChannelType_ATPower_UART";
        case FrameChannelType_ATFA_RS232: return "FrameChannelType_ATFA_RS232";
        case FrameChannelType_ATMMC_UART: return "FrameChannelType_ATMMC_UART";
        case FrameChannelType_ATMMV_UART: return "FrameChannelType_ATMMV_UART";
        case FrameChannelType_ATFM_UART: return "FrameChannelType_ATFM_UART";
        case FrameChannelType_COMPOSITE: return "FrameChannelType_COMPOSITE";
        // Reached by values below -1, from 20 to 254 and above 255. A new channel needs its own
        // case above, or it is logged as this text.
        default: return "channelType_XXXXXXXXXXXXXXXX";
    }
}

// Matches the full value as the channel switch does: -1 to 4 have texts, and 5, for example, gives
// the fallback.
std::string frameControlTypeToString(int32_t value) {
    switch (value) {
        case FrameControlType_UNKNOWN: return "FrameControlType_UNKNOWN";
        case FrameControlType_UPGRADE_ATFA_RS232: return "FrameControlType_UPGRADE_ATFA_RS232";
        case FrameControlType_UPGRADE_ATPower_UART: return "FrameControlType_UPGRADE_ATPower_UART";
        case FrameControlType_DETECTRCV_AUTOMATIC: return "FrameControlType_DETECTRCV_AUTOMATIC";
        case FrameControlType_TRANSPARENT_RCV: return "FrameControlType_TRANSPARENT_RCV";
        case FrameControlType_INTERRUPT_RCV: return "FrameControlType_INTERRUPT_RCV";
        default: return "FrameControlType_XXXXX";
    }
}

std::string boardTypeToString(int64_t value) {
    // The mask drops everything above the low byte before the match: 0x110 becomes 0x10 and reads
    // as Board_DVIx4In, and -1 becomes 0xFF and reads as Board_broadcast.
    switch (static_cast<uint8_t>(value & 0xFF)) {
        case 0x00: return "Board_Invalid";
        case 0x10: return "Board_DVIx4In";
        case 0x11: return "Board_HDMIx4In";
        case 0x12: return "Board_3IN1In";
        case 0x13: return "Board_12GSDIx4In";
        case 0x14: return "Board_HDMI2p1";
        case 0x15: return "Board_DP1p4x4In";
        case 0x16: return "Board_3GSDIx4In";
        case 0x17: return "Board_DP1p4x2In";
        case 0x18: return "Board_MixVideoBoardIn";
        // Codes 0x19 and 0x1A, between this case and the one before, have no text and reach the
        // fallback.
        case 0x1B: return "Board_HDMIx2In";
        case 0x1C: return "Board_12GSDIx2In";
        case 0x1D: return "EBoard_12GSDIx1In";
        // The same text as for 0x1C, so a log line can't tell these two codes apart.
        case 0x1E: return "Board_12GSDIx2In";
        case 0x1F: return "EBoard_DP1p2In";
        case 0x20: return "EBoard_VGAx4In";
        case 0x21: return "EBoard_VGAx2_CVBSx2In";
        case 0x22: return "EBoard_CVBSx4In";
        case 0x23: return "EBoard_2IN1_AIn";
        case 0x24: return "EBoard_IPx2In";
        case 0x25: return "EBoard_HDMI2.0_AIn";
        case 0x26: return "EBoard_DP1.2_AIn";
        case 0x80: return "Board_10GFiber";
        case 0x81: return "Board_RJ45x10Netport";
        case 0x82: return "Board_RJ45x8Netport";
        case 0x83: return "Board_5GNetport";
        case 0x84: return "Board_RJ45x20Netport";
        case 0x85: return "Board_5GFiberx4";
        case 0x86: return "Board_10GFiberToNetx8Orx4";
        case 0x87: return "Board_10GFiberx4";
        case 0xA0: return "Board_DVIx4Out";
        case 0xA1: return "Board_HDMIx4Out";
        case 0xB0: return "Board_HDMI2p0Out";
        case 0xC0: return "Board_PreViewOut";
        case 0xF0: return "Board_Main";
        case 0xF1: return "Board_Back";
        case 0xF8: return "Board_FrontPanel";
        case 0xFF: return "Board_broadcast";
        default: return "boardType_XXXXXXXXXXXXXXXX";
    }
}
