#pragma once
// The receiving-card calls of the device library: search the device, its
// output ports and, port by port, the cards behind them. On the device the
// maker's library answers; in development mode a card description under the
// data root, "<root>/receiving-cards.json", stands behind the same calls:
//
//   {"devices": 1,                       (found devices; 0 = none)
//    "ports": [[card, card, ...], ...],  (cards by receiver index; null = gap)
//    "marks": {"0": {"boardId":1, "boardType":2, "interfaceId":3}, ...}}
//
// A card is an object of its record's fields by their answer names
// ("recvIndex", "model", "voltage", "powerBits", ...); "absPortIndex"
// defaults to the port's index; a port index without an entry in "marks" has
// no mark. A missing description is a device without output ports; one
// that does not parse, a machine without device.
// The description is read again by each search and each port-count query,
// so a pass sees the file as it was when the pass began.
//
// Record pointers handed out stay valid until the next port-count query.
// Thread-safe.

#include <cstdint>

namespace platform {

constexpr int kRcvCardInfoBytes = 5888;
constexpr int kRcvPortMarkBytes = 20;

class IReceiverCardLibrary {
public:
    virtual ~IReceiverCardLibrary() = default;
    virtual int KeskSetIsUseLoopbackIP(int use) = 0;
    virtual int KeskSearchAllDeviceWithObject(int kind) = 0;
    virtual int KeskGetDeviceCounts() = 0;
    virtual int KeskProcessorVDetectBoardCountInfo(int device) = 0;
    virtual int KeskProcessorVDetectAllOutputPortInfo(int device) = 0;
    virtual int KeskProcessorVGetPortCount(int device, int kind) = 0;
    // Negative or a null record: no card at that index.
    virtual int KeskReceiverDetectOneFast(int device, int port, int receiver, const uint8_t** record) = 0;
    // Fills kRcvPortMarkBytes bytes; negative: no mark.
    virtual int KeskProcessorVGetPortMarkByAbsPortIndex(int device, int absPortIndex, uint8_t* mark) = 0;
};

// The process's library (the simulated one in development mode).
IReceiverCardLibrary& receiverCardLibrary();

}  // namespace platform
