/*
 * Checks the manager's monitoring switch, the pending restart after a capture pause, and the
 * stores that hold device and receiving-card data. The switch is set both by a direct call and
 * through its bus topic, and device data goes in through the handling manager and comes back
 * through a bus request. Bus results are waited for, since they may arrive after publish returns.
 * The receiving-card store is tested alone, without a manager.
 */
#include <gtest/gtest.h>

#include "support/Waits.h"

#include <chrono>
#include <thread>

#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "support/LogCapture.h"

using testsupport::LogCapture;

TEST(MonitorManager, TheSwitchIsLoggedAndKept) {
    LogCapture log;
    MonitorManager manager;
    // In 0x101 the lowest bit is the switch itself and 0x100 enables the receiving-card capture,
    // as the log line below shows.
    manager.monitorSwitchFun(0x101);
    EXPECT_TRUE(log.contains("monitorSwitchFun switch flag: 1 enableCaptureRecv: 1 enableCaptureDevice: 0 enableCaputreBoard: 0"));
    EXPECT_EQ(manager.getMonitorSwitch(), 0x101u);
    manager.monitorSwitchFun(0);
    EXPECT_TRUE(log.contains("monitorSwitchFun switch flag: 0 enableCaptureRecv: 0 enableCaptureDevice: 0 enableCaputreBoard: 0"));
    destroyMonitorManager(nullptr);
}

// A pause restarts the receiving-card side after the delay; a second pause
// starts a new wait; a switch off cancels it; a pause with the capture off
// is ignored.
TEST(MonitorManager, APauseIsPendingUntilItsDelayOrASwitchOff) {
    MonitorManager manager;
    manager.pauseRecvCapture(6000);
    EXPECT_FALSE(manager.restartPending());  // monitoring is off
    manager.monitorSwitchFun(0x101);
    // A minute is far longer than the test runs, so the restart cannot fire before the checks read
    // it as pending.
    manager.pauseRecvCapture(60000);
    EXPECT_TRUE(manager.restartPending());
    manager.pauseRecvCapture(60000);
    EXPECT_TRUE(manager.restartPending());
    manager.monitorSwitchFun(0);
    EXPECT_FALSE(manager.restartPending());
    manager.monitorSwitchFun(0x101);
    manager.pauseRecvCapture(-5);  // at once
    (void)testsupport::waitUntil([&] { return !manager.restartPending(); });
    EXPECT_FALSE(manager.restartPending());
    manager.pauseRecvCapture(60000);  // still pending at destruction: cancelled
}

TEST(MonitorManager, TheSwitchTopicReachesTheManager) {
    MonitorManager manager;
    // The first two fields set the bits 0x1 and 0x100, giving the same 0x101 as a direct call.
    manager.bus().publish(monitorTopicName(kTopicMonitorSwitch), MonitorMessage::tagMonitorSwitch{1, 1, 0, 0});
    (void)testsupport::waitUntil([&] { return manager.getMonitorSwitch() == 0x101u; });
    EXPECT_EQ(manager.getMonitorSwitch(), 0x101u);
}

TEST(MonitorStorage, DeviceStoreAndItsBusRequest) {
    MonitorManager manager;
    MonitorDataStorageManager* storage = manager.getDataStorageManager();
    SDeviceCaptureInfo info;
    // A value the empty store must overwrite: were the record left untouched, 99 would remain.
    info.temperature = 99;
    storage->getDeviceInfoStore()->get(info);
    EXPECT_EQ(info.temperature, 0);
    EXPECT_TRUE(info.diskCapacity.empty());

    info.temperature = 45;
    info.memoryUsage = 12.5f;
    info.memoryTotal = 100;
    info.memoryAvailable = 50;
    info.cpuUsage = 3.5f;
    manager.getDataHandingManager()->onDeviceInfo(info);
    // "MonitorInfoDevice": the storage fills the request; later subscribers see it.
    std::atomic<int> seen{-1};
    // Only its address matters: it identifies the subscriber when it is removed at the end.
    int owner = 0;
    MessageSubscriber<MonitorMessage::tagMonitorDeviceInfo> late;
    // Orders this handler after the storage's own, so it sees the request already filled.
    late.orderMajor = 5;
    late.orderMinor = 5;
    late.owner = &owner;
    // Packs two fields into one number, 45 * 1000 + 100 = 45100, so a single atomic shows both. It
    // stays at -1 until the handler has run.
    late.handler = [&](MonitorMessage::tagMonitorDeviceInfo& m) { seen = m.temperature * 1000 + m.memoryTotal; };
    manager.bus().subscribe(monitorTopicName(kTopicMonitorInfoDevice), late);
    MonitorMessage::tagMonitorDeviceInfo request;
    manager.bus().publish(monitorTopicName(kTopicMonitorInfoDevice), request);
    (void)testsupport::waitUntil([&] { return seen >= 0; });
    EXPECT_EQ(seen.load(), 45100);
    // The subscribers fill the bus's own copy, so the publisher's request keeps its zero.
    EXPECT_EQ(request.temperature, 0);
    MessageSubscriber<MonitorMessage::tagMonitorDeviceInfo> drop;
    drop.owner = &owner;
    // The handler refers to locals that are destroyed before the manager, so it must be gone
    // before the test returns.
    manager.bus().unsubscribe(monitorTopicName(kTopicMonitorInfoDevice), drop);
}

TEST(MonitorStorage, ReceivingCardQueries) {
    RecvCardInfoStore store;
    auto card = [](int board, int type, int iface, int index, int model) {
        SRcvCardRecord record;
        record.mark.boardId = board;
        record.mark.boardType = type;
        record.mark.interfaceId = iface;
        record.info.set<int32_t>(SRcvCardInfo::kRecvIndex, index);
        record.info.set<int32_t>(SRcvCardInfo::kModel, model);
        return record;
    };
    std::vector<SRcvCardRecord> found;
    std::vector<SRcvModelEntry> models;
    store.findInfos({0, 0, 0, 0, 0, 0}, found);
    EXPECT_TRUE(found.empty());
    // Board 1 has two cards on interface 0 and one on interface 1, and board 3 has one. The
    // expected counts below come from these.
    store.replaceAll({card(1, 2, 0, 0, 10), card(1, 2, 0, 1, 11), card(1, 2, 1, 0, 12), card(3, 2, 0, 0, 13)});
    struct Case {
        SRcvCardQuery query;
        size_t count;
    };
    // The first number is the detect mode: 0 takes all the cards, 1 narrows to the board, 2 to its
    // interface as well, and 3 also to the receiving index. Values a mode does not use are
    // ignored, hence the 9s. With mode 3, the final pair 1, 1 finds the card of index 1 and 1, 0
    // finds none. Modes 4 and -1 find nothing.
    const Case cases[] = {
        {{0, 9, 9, 9, 9, 9}, 4}, {{1, 1, 2, 9, 0, 0}, 3}, {{2, 1, 2, 0, 0, 0}, 2}, {{3, 1, 2, 0, 1, 1}, 1},
        {{3, 1, 2, 0, 1, 0}, 0}, {{4, 1, 2, 0, 0, 9}, 0}, {{-1, 1, 2, 0, 0, 9}, 0},
    };
    for (const Case& c : cases) {
        // The same vector is reused, so the counts hold only if each query replaces the earlier
        // results.
        store.findInfos(c.query, found);
        EXPECT_EQ(found.size(), c.count) << c.query.detectMode;
    }
    // The model query does not depend on the detect mode: 7 still finds both cards of board 1,
    // interface 0.
    store.findModels({7, 1, 2, 0, 0, 5}, models);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].recvIndex, 1);
    EXPECT_EQ(models[1].model, 11);
    // An empty replacement clears the store, and the next query must also clear the two models
    // found before.
    store.replaceAll({});
    store.findModels({0, 1, 2, 0, 0, 5}, models);
    EXPECT_TRUE(models.empty());

    SRcvCardRecord zero;
    for (uint8_t byte : zero.info.bytes) ASSERT_EQ(byte, 0);
    SRcvCardRecord copy = card(1, 2, 3, 4, 5);
    // A copied record owns its bytes: setting the model to 6 in one must leave 5 in the other.
    SRcvCardRecord other = copy;
    other.info.set<int32_t>(SRcvCardInfo::kModel, 6);
    EXPECT_EQ(copy.info.model(), 5);
}
