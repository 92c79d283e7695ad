/*
 * Samples and card lists come in through the hand-over manager, which looks up the storage manager
 * through the owner on each call and passes them on to one of two stores. Each store overwrites
 * its content under its own lock, so no history builds up. Card readers query their store with a
 * filter and get copied rows, while the device figures also go out over the bus, written into the
 * request message itself.
 */
#include "monitor/MonitorDataStorage.h"

#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"

// The list is replaced whole under the lock, so a reader sees the old pass or the new one, never a
// mix. An empty list clears the store.
void RecvCardInfoStore::replaceAll(const std::vector<SRcvCardRecord>& records) {
    platform::LockGuard lock(m_mutex);
    m_records = records;
}

// Ignores detectMode: board, type, interface and range must all match. With start 2 and end 4,
// indexes 2, 3 and 4 are returned; a start above the end gives nothing.
void RecvCardInfoStore::findModels(const SRcvCardQuery& query, std::vector<SRcvModelEntry>& out) const {
    platform::LockGuard lock(m_mutex);
    out.clear();
    for (const SRcvCardRecord& record : m_records) {
        const int32_t index = record.info.recvIndex();
        if (record.mark.boardId != query.boardId || record.mark.boardType != query.boardType ||
            record.mark.interfaceId != query.interfaceId || index < query.startRecvIndex ||
            index > query.endRecvIndex) {
            continue;
        }
        out.push_back({record.mark.boardId, record.mark.boardType, record.mark.interfaceId, index, record.info.model()});
    }
}

void RecvCardInfoStore::findInfos(const SRcvCardQuery& query, std::vector<SRcvCardRecord>& out) const {
    platform::LockGuard lock(m_mutex);
    out.clear();
    // `out` is already cleared, so a mode such as -1 or 4 leaves an empty result, not the caller's
    // earlier rows.
    if (query.detectMode < 0 || query.detectMode > 3) return;
    for (const SRcvCardRecord& record : m_records) {
        const int mode = query.detectMode;
        // The modes build on each other: mode 2 passes this test and the interface test but skips
        // the index test, so its start and end values have no effect.
        if (mode >= 1 && (record.mark.boardId != query.boardId || record.mark.boardType != query.boardType)) continue;
        if (mode >= 2 && record.mark.interfaceId != query.interfaceId) continue;
        if (mode >= 3) {
            const int32_t index = record.info.recvIndex();
            if (index < query.startRecvIndex || index > query.endRecvIndex) continue;
        }
        out.push_back(record);
    }
}

void DeviceInfoStore::set(const SDeviceCaptureInfo& info) {
    platform::LockGuard lock(m_mutex);
    m_info = info;
}

void DeviceInfoStore::get(SDeviceCaptureInfo& out) const {
    platform::LockGuard lock(m_mutex);
    out = m_info;
}

// Both stores exist before the subscription is made, as a request may reach the handler from then
// on.
MonitorDataStorageManager::MonitorDataStorageManager(MonitorManager* owner)
    : MonitorSubModelManagerBase(owner), m_recvCardStore(new RecvCardInfoStore()), m_deviceInfoStore(new DeviceInfoStore()) {
    MessageSubscriber<MonitorMessage::tagMonitorDeviceInfo> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorDeviceInfo& message) { onMonitorDeviceInfo(message); };
    if (SelfMessager* bus = busOf(m_owner)) bus->subscribe(monitorTopicName(kTopicMonitorInfoDevice), subscriber);
}

MonitorDataStorageManager::~MonitorDataStorageManager() {
    MessageSubscriber<MonitorMessage::tagMonitorDeviceInfo> subscriber;
    subscriber.owner = this;
    // Unsubscribed before the stores are deleted, because the handler reads m_deviceInfoStore.
    if (SelfMessager* bus = busOf(m_owner)) bus->unsubscribe(monitorTopicName(kTopicMonitorInfoDevice), subscriber);
    delete m_recvCardStore;
    m_recvCardStore = nullptr;
    delete m_deviceInfoStore;
    m_deviceInfoStore = nullptr;
}

void MonitorDataStorageManager::setRecvCardInfos(const std::vector<SRcvCardRecord>& records) {
    m_recvCardStore->replaceAll(records);
}

void MonitorDataStorageManager::setDeviceInfo(const SDeviceCaptureInfo& info) { m_deviceInfoStore->set(info); }

// Takes one copy under the store's lock, so the five figures come from the same sample even if a
// new one arrives meanwhile.
void MonitorDataStorageManager::onMonitorDeviceInfo(MonitorMessage::tagMonitorDeviceInfo& message) {
    SDeviceCaptureInfo info;
    m_deviceInfoStore->get(info);
    message.temperature = info.temperature;
    message.memoryUsage = info.memoryUsage;
    message.memoryTotal = info.memoryTotal;
    message.memoryAvailable = info.memoryAvailable;
    message.cpuUsage = info.cpuUsage;
}

// Without an owner or a storage manager the list is dropped silently.
void MonitorDataHandingManager::onRecvCardInfos(const std::vector<SRcvCardRecord>& records) {
    if (MonitorDataStorageManager* storage = m_owner != nullptr ? m_owner->getDataStorageManager() : nullptr) {
        storage->setRecvCardInfos(records);
    }
}

void MonitorDataHandingManager::onDeviceInfo(const SDeviceCaptureInfo& info) {
    if (MonitorDataStorageManager* storage = m_owner != nullptr ? m_owner->getDataStorageManager() : nullptr) {
        storage->setDeviceInfo(info);
    }
}
