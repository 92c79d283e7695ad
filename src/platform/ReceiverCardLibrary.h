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
//
// Receiving-card parameter files (".rcvcmd", ".rcvbp"): the library loads
// one file, then turns it into command packets to send, or into items to
// save into the cards, written into records the caller allocates. In
// development mode a file's bytes are cut into send packets of up to 2048
// bytes or save items of up to 1536 bytes (pause 0, every port). A file whose
// first line starts with "#rcvsim" asks for something else instead; its
// words, each "key=value":
//   init=N  send=N  save=N   the result of that call (negative: an error)
//   count=N                  the packet or item count reported (default 1)
//   length=N                 every packet's or item's reported length
//                            (default 8; the bytes are a pattern)
//   delay=N  port=N          every item's pause and the save's port index
// Reported counts and lengths may exceed the room given (the caller must not
// trust them); the bytes written never do. On the device, where the maker's
// library is not part of this build, every file call fails.
// Thread-safe.

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kRcvCardInfoBytes = 5888;
constexpr int kRcvPortMarkBytes = 20;

// Room the caller gives the file calls.
constexpr int32_t kRcvCmdCapacity = 4096;
constexpr int32_t kRcvSendCmdBytes = 2048;
constexpr int32_t kRcvSaveCmdBytes = 1536;

// Send packets: `commands[i]` points at kRcvSendCmdBytes bytes, `lengths[i]`
// is kRcvSendCmdBytes before the call and the packet's size after it.
struct SRcvSendCmdData {
    uint8_t** commands = nullptr;
    int32_t* lengths = nullptr;
    int32_t count = kRcvCmdCapacity;  // capacity before, packets after
    int32_t reserved0 = 0;
    int32_t capacity = kRcvCmdCapacity;
    int32_t reserved1 = 0;
};
static_assert(sizeof(void*) == 8, "the library's records are laid out for 64-bit pointers");
static_assert(offsetof(SRcvSendCmdData, lengths) == 8 && offsetof(SRcvSendCmdData, count) == 16 &&
                  offsetof(SRcvSendCmdData, capacity) == 24 && sizeof(SRcvSendCmdData) == 32,
              "send record layout");

struct SRcvSaveCmdItem {
    uint8_t data[kRcvSaveCmdBytes] = {};
    int32_t length = 0;
    int32_t delayMs = 0;  // pause after the item
    int32_t reserved0 = -1;
    uint8_t reserved1[4] = {};
    uint8_t reserved2[8] = {};
};
static_assert(offsetof(SRcvSaveCmdItem, length) == 1536 && offsetof(SRcvSaveCmdItem, delayMs) == 1540 &&
                  offsetof(SRcvSaveCmdItem, reserved0) == 1544 && offsetof(SRcvSaveCmdItem, reserved2) == 1552 &&
                  sizeof(SRcvSaveCmdItem) == 1560,
              "save item layout");

struct SRcvSaveCmdData {
    int32_t reserved0 = -1;
    int32_t portIndex = -1;  // low 16 bits after the call: the port (0xFFFF every port)
    int32_t reserved1 = -1;
    uint8_t flag = 1;
    uint8_t reserved2[16] = {};
    uint8_t reserved3[3] = {};
    SRcvSaveCmdItem* items = nullptr;
    int32_t count = kRcvCmdCapacity;  // capacity before, items after
    int32_t reserved4 = 0;
    int32_t capacity = kRcvCmdCapacity;
    int32_t reserved5 = 0;
};
static_assert(offsetof(SRcvSaveCmdData, portIndex) == 4 && offsetof(SRcvSaveCmdData, flag) == 12 &&
                  offsetof(SRcvSaveCmdData, reserved2) == 13 && offsetof(SRcvSaveCmdData, items) == 32 &&
                  offsetof(SRcvSaveCmdData, count) == 40 && offsetof(SRcvSaveCmdData, capacity) == 48,
              "save record layout");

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

    // Loads a parameter file; negative: an error.
    virtual int KeskReceiverRcvParamInitFromFile(const char* path) = 0;
    // The loaded file as packets or items; negative: an error.
    virtual int KeskReceiverGetSendCMDData(SRcvSendCmdData* data) = 0;
    virtual int KeskReceiverGetSaveCMDData(SRcvSaveCmdData* data) = 0;
};

// The process's library (the simulated one in development mode).
IReceiverCardLibrary& receiverCardLibrary();

}  // namespace platform
