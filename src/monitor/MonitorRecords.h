#pragma once
// The monitoring samples: the main board's own device sample and, per
// receiving card, the device library's card record with the mark of the port
// it hangs on. Plain values; copies share nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

struct SDeviceCaptureInfo {
    int32_t temperature = 0;      // thermal zone value / 10; 0 when unreadable
    float memoryUsage = 0;        // percent in use
    int32_t memoryTotal = 0;      // kB ("MemTotal:")
    int32_t memoryAvailable = 0;  // kB ("MemAvailable:")
    float cpuUsage = 0;           // percent busy since the previous sample
    std::map<std::string, double> diskUsage;     // mount path -> percent used
    std::map<std::string, int32_t> diskCapacity;  // mount path -> MiB
};

// The device library's record of one receiving card, 5888 bytes laid out by
// the library; the named offsets are the ones the service reads, every other
// byte is carried along unread.
struct SRcvCardInfo {
    static constexpr size_t kSize = 5888;
    enum EOffset : size_t {
        kAbsPortIndex = 8,
        kRecvIndex = 12,
        kModel = 16,
        kArmMajorVersion = 28,
        kArmMinorVersion = 32,
        kX = 56,
        kY = 60,
        kWidth = 64,
        kHeight = 68,
        kTemperature = 92,
        kHumidity = 100,
        kRunTime = 104,
        kVoltage = 112,
        kExternalVoltage1 = 116,
        kExternalVoltage2 = 120,
        kBatteryVoltage = 124,
        kSmokeDetected = 128,
        kFan1On = 129,
        kFan2On = 130,
        kPowerBits = 136,
        kNetworkPackets = 156,
        kErrorPackets = 160,
        kBoardTemperature = 168,
        kFan1Speed = 254,
        kFan2Speed = 256,
        kAvatarDoorLock = 5884,
        kQlDoorLock = 5885,
    };

    SRcvCardInfo() { bytes.fill(0); }

    template <class V>
    V get(size_t offset) const {
        V value{};
        if (offset + sizeof(V) <= kSize) std::memcpy(&value, bytes.data() + offset, sizeof(V));
        return value;
    }
    template <class V>
    void set(size_t offset, V value) {
        if (offset + sizeof(V) <= kSize) std::memcpy(bytes.data() + offset, &value, sizeof(V));
    }
    int32_t recvIndex() const { return get<int32_t>(kRecvIndex); }
    int32_t model() const { return get<int32_t>(kModel); }

    std::array<uint8_t, kSize> bytes;
};
static_assert(sizeof(SRcvCardInfo) == SRcvCardInfo::kSize);

// The mark of an output port (20 bytes, filled by the device library).
struct SRcvPortMark {
    int32_t boardId = 0;
    int32_t boardType = 0;
    int32_t reserved1 = 0;
    int32_t interfaceId = 0;
    int32_t reserved2 = 0;
};
static_assert(sizeof(SRcvPortMark) == 20);

struct SRcvCardRecord {
    SRcvCardInfo info;
    SRcvPortMark mark;
};
