/*
 * Classifies a board by its type byte through fixed ranges and switches: the board set it belongs
 * to, the narrower groups it falls in, and the signal code of its ports. Nothing here holds
 * changing state, and an unlisted type gets a defined fallback (0, false or 0xFF) instead of an
 * error.
 */
#include "model/board/BoardTypes.h"

uint8_t getBoardSetByType(uint8_t t) {
    // Types 0x19 and 0x1A lie between the two ranges, reach the default below and yield set 0,
    // which makes updateSubBoardSimulator choose the set by slot.
    if ((t >= 0x10 && t <= 0x18) || (t >= 0x1B && t <= 0x26)) return EBoardSet_VideoInputBoard;
    if ((t >= 0x80 && t <= 0x87) || t == 0xA0 || t == 0xA1 || t == 0xB0) return EBoardSet_VideoOutputBoard;
    switch (t) {
        case 0x90: return EBoardSet_Type90;
        case 0xC0: return EBoardSet_PreviewOutBoard;
        case 0xF0: return EBoardSet_MainBoard;
        case 0xF1: return EBoardSet_BackBoard;
        case 0xF8: return EBoardSet_FrontBoard;
        case 0xF9: return EBoardSet_TypeF9;
        default: return EBoardSet_None;
    }
}

std::string boardSetToString(uint8_t boardSet) {
    switch (boardSet) {
        case EBoardSet_BackBoard: return "EBoardSet_BackBoard";
        case EBoardSet_FrontBoard: return "EBoardSet_FrontBoard";
        case EBoardSet_VideoInputBoard: return "EBoardSet_VideoInputBoard";
        case EBoardSet_VideoOutputBoard: return "EBoardSet_VideoOutputBoard";
        case EBoardSet_PreviewOutBoard: return "EBoardSet_PreviewOutBoard";
        default: return std::to_string(boardSet);
    }
}

bool isAnalogInputBoardType(uint8_t t) { return t >= 0x20 && t <= 0x22; }
bool isNetportBoardType(uint8_t t) { return t >= 0x81 && t <= 0x84; }
bool isFiberBoardType(uint8_t t) { return t == 0x80 || t == 0x85 || t == 0x86 || t == 0x87; }
bool isLedOutputBoardType(uint8_t t) { return isNetportBoardType(t) || isFiberBoardType(t); }
bool isIpInputBoardType(uint8_t t) { return t == 0x24; }

uint8_t getEdidInterfaceType(uint8_t t) {
    switch (t) {
        case 0x10: return 1;
        case 0x11: return 2;
        case 0x20: return 3;
        case 0x21: return 6;
        case 0x23: return 4;
        default: return 0;
    }
}

// The flag counts only for the first two groups of port types, where any nonzero value means set;
// 0x81 and 0x82 depend on the board type instead.
uint8_t getPortSignalCode(uint8_t boardType, uint8_t portType, uint8_t flag) {
    switch (portType) {
        case 0x11:
        case 0x20:
        case 0x25:
        case 0xA0:
        case 0xA1:
        case 0xB0:
            return flag != 0 ? 1 : 0;
        case 0x12:
        case 0x22:
            return flag != 0 ? 2 : 0;
        case 0x10:
            return 0;
        case 0x81: {
            static const uint8_t kCodes[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
            // The range test guards the index: board type 0x83 reads entry 3, while 0x90 would
            // read past the eight entries and gets 0xFF.
            return (boardType >= 0x80 && boardType <= 0x87) ? kCodes[boardType - 0x80] : 0xFF;
        }
        case 0x82: {
            static const uint8_t kCodes[8] = {0, 0, 0, 1, 0, 1, 1, 0};
            return (boardType >= 0x80 && boardType <= 0x87) ? kCodes[boardType - 0x80] : 0xFF;
        }
        default:
            return 0xFF;
    }
}
