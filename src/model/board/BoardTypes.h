#pragma once
// Board sets and the board-type tests used all over the service. Pure
// functions; thread-safe.

#include <cstdint>
#include <string>

enum EBoardSet : uint8_t {
    EBoardSet_None = 0,
    EBoardSet_MainBoard = 1,
    EBoardSet_BackBoard = 2,
    EBoardSet_FrontBoard = 3,
    EBoardSet_VideoInputBoard = 4,
    EBoardSet_VideoOutputBoard = 5,
    EBoardSet_PreviewOutBoard = 6,
    EBoardSet_Type90 = 8,
    EBoardSet_TypeF9 = 9,
};

uint8_t getBoardSetByType(uint8_t boardType);
// The enumerator name of sets 2 to 6, the value as decimal text otherwise.
std::string boardSetToString(uint8_t boardSet);

bool isAnalogInputBoardType(uint8_t boardType);
bool isNetportBoardType(uint8_t boardType);
bool isFiberBoardType(uint8_t boardType);
bool isLedOutputBoardType(uint8_t boardType);
bool isIpInputBoardType(uint8_t boardType);
uint8_t getEdidInterfaceType(uint8_t boardType);

// The signal code a board stores for one of its ports (link status byte 2,
// preview signal byte 1, input signal kind).
uint8_t getPortSignalCode(uint8_t boardType, uint8_t portType, uint8_t flag);
inline uint8_t getSignalKind(uint8_t boardType, uint8_t videoType, uint8_t flag) {
    return getPortSignalCode(boardType, videoType, flag);
}
