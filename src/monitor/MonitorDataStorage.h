#pragma once
// What the capture threads produce, held for the readers: the hand-over
// manager passes each device sample and each receiving-card list to the
// storage manager, which keeps only the latest of each in a store with its
// own lock. Readers get copies. All operations are thread-safe.

#include <cstdint>
#include "platform/Locks.h"
#include <vector>

#include "monitor/MonitorMessages.h"
#include "monitor/MonitorRecords.h"
#include "monitor/MonitorSubModel.h"

struct SRcvCardQuery {
    int32_t detectMode = 0;
    int32_t boardId = 0;
    int32_t boardType = 0;
    int32_t interfaceId = 0;
    int32_t startRecvIndex = 0;
    int32_t endRecvIndex = 0;
};

struct SRcvModelEntry {
    int32_t boardId = 0;
    int32_t boardType = 0;
    int32_t interfaceId = 0;
    int32_t recvIndex = 0;
    int32_t model = 0;
};

// The receiving cards of the last complete detection pass, in detection order.
class RecvCardInfoStore {
public:
    void replaceAll(const std::vector<SRcvCardRecord>& records);
    // The model rows of one interface within a receiver-index range (both
    // bounds included).
    void findModels(const SRcvCardQuery& query, std::vector<SRcvModelEntry>& out) const;
    // The records a detect mode selects: 0 all, 1 board, 2 board and
    // interface, 3 also the index range; any other mode none.
    void findInfos(const SRcvCardQuery& query, std::vector<SRcvCardRecord>& out) const;

private:
    mutable platform::Mutex m_mutex;
    std::vector<SRcvCardRecord> m_records;
};

// The latest device sample; the zero sample before the first.
class DeviceInfoStore {
public:
    void set(const SDeviceCaptureInfo& info);
    void get(SDeviceCaptureInfo& out) const;

private:
    mutable platform::Mutex m_mutex;
    SDeviceCaptureInfo m_info;
};

class MonitorDataStorageManager : public MonitorSubModelManagerBase {
public:
    // Subscribes to "MonitorInfoDevice"; the destructor unsubscribes.
    explicit MonitorDataStorageManager(MonitorManager* owner);
    ~MonitorDataStorageManager() override;

    void setRecvCardInfos(const std::vector<SRcvCardRecord>& records);
    void setDeviceInfo(const SDeviceCaptureInfo& info);
    RecvCardInfoStore* getRecvCardStore() const { return m_recvCardStore; }
    DeviceInfoStore* getDeviceInfoStore() const { return m_deviceInfoStore; }

    // Fills a "MonitorInfoDevice" request with the latest five figures.
    void onMonitorDeviceInfo(MonitorMessage::tagMonitorDeviceInfo& message);

private:
    RecvCardInfoStore* m_recvCardStore = nullptr;
    DeviceInfoStore* m_deviceInfoStore = nullptr;
};

class MonitorDataHandingManager : public MonitorSubModelManagerBase {
public:
    explicit MonitorDataHandingManager(MonitorManager* owner) : MonitorSubModelManagerBase(owner) {}

    // From the receiving-card capture after a complete pass.
    void onRecvCardInfos(const std::vector<SRcvCardRecord>& records);
    // From the device capture after each sample.
    void onDeviceInfo(const SDeviceCaptureInfo& info);
};
