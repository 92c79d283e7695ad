/*
 * Each pass first obtains the output port count, searching the hardware only if the owner's flag
 * asks for it, then probes the cards port by port. Card record and port mark are joined into one
 * list, which is handed over in a single call once all ports are done. The pass then waits out the
 * cycle, also when no port was found, so a missing device does not make the loop spin.
 */
#include "monitor/RecvDataCaptureThread.h"

#include <cstring>
#include <vector>

#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"
#include "platform/ReceiverCardLibrary.h"

namespace {

// Upper bound for a port that shows no gap: indexes 0 to 127 are probed.
constexpr int kMaxReceiversPerPort = 128;

}  // namespace

RecvDataCaptureThread::RecvDataCaptureThread(MonitorDataCaptureManager* owner) : IDataCaptureBase(owner, "recvCaptureThread") {}

// The thread is ended here and not left to the base destructor: by then this class's captureOnce()
// could no longer be reached through the virtual call.
RecvDataCaptureThread::~RecvDataCaptureThread() { endThread(); }

int RecvDataCaptureThread::getDeviceAllOutPort() {
    platform::IReceiverCardLibrary& library = platform::receiverCardLibrary();
    if (m_owner->detectBoardAgainFlag()) {
        library.KeskSetIsUseLoopbackIP(1);
        library.KeskSearchAllDeviceWithObject(16);
        const int devices = library.KeskGetDeviceCounts();
        if (devices < 1) {
            monitorlog::write(logging::Level::error, "%s KeskGetDeviceCounts:%d", "getDeviceAllOutPort", devices);
            // Returns with the flag still set, so the next pass searches again.
            return -1;
        }
        library.KeskProcessorVDetectBoardCountInfo(0);
        library.KeskProcessorVDetectAllOutputPortInfo(0);
        // Cleared only after both detections have run; later passes then just read the port count.
        m_owner->setDetectBoardAgainFlag(false);
        monitorlog::write(logging::Level::info, "RecvDataCaptureThread getDeviceAllOutPort portcount:%d",
                          library.KeskProcessorVGetPortCount(0, 1));
    }
    return library.KeskProcessorVGetPortCount(0, 1);
}

void RecvDataCaptureThread::captureOnce() {
    const int count = getDeviceAllOutPort();
    // With no port or no device nothing is handed over, whereas ports without cards still hand
    // over an empty list.
    if (count >= 1) {
        platform::IReceiverCardLibrary& library = platform::receiverCardLibrary();
        std::vector<SRcvCardRecord> records;
        for (int port = 0; port < count; ++port) {
            for (int receiver = 0; receiver < kMaxReceiversPerPort; ++receiver) {
                // A stop abandons the pass: nothing handed over, no wait.
                if (!isRunning()) return;
                const uint8_t* found = nullptr;
                // The first index without a card ends this port only: if 0, 1 and 2 answer and 3
                // does not, three cards are taken and the next port starts at 0.
                if (library.KeskReceiverDetectOneFast(0, port, receiver, &found) < 0 || found == nullptr) break;
                SRcvCardRecord record;
                std::memcpy(record.info.bytes.data(), found, SRcvCardInfo::kSize);
                // The mark is looked up by the port index stored in the card's record, not by the
                // loop's port.
                const int32_t absPort = record.info.get<int32_t>(SRcvCardInfo::kAbsPortIndex);
                uint8_t mark[platform::kRcvPortMarkBytes] = {};
                const int markResult = library.KeskProcessorVGetPortMarkByAbsPortIndex(0, absPort, mark);
                if (markResult < 0) {
                    monitorlog::write(logging::Level::error, "KeskProcessorVGetPortMarkByAbsPortIndex error:%d portIndex:%d",
                                      markResult, absPort);
                    // Unlike a gap, a missing mark drops just this card; the next receiver index
                    // is still probed.
                    continue;
                }
                std::memcpy(&record.mark, mark, sizeof(record.mark));
                records.push_back(record);
            }
        }
        MonitorManager* monitor = m_owner != nullptr ? m_owner->owner() : nullptr;
        if (monitor != nullptr) {
            if (MonitorDataHandingManager* handing = monitor->getDataHandingManager()) handing->onRecvCardInfos(records);
        }
    }
    waitSteps(m_owner->recvCycleSteps());
}
