// The monitoring service's paths through the application: board changes,
// loaded and saved monitoring settings travel on the bus, and the start-up
// step serves the HTTP API and switches monitoring on unless the working
// mode is 2.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "app/BackgroundThreads.h"
#include "app/SiblingLinks.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "monitor/CommManager.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "params/ParamInitServices.h"
#include "params/save/SaveProcessorParamThread.h"
#include "params/ParamsServices.h"
#include "support/HttpClient.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace monitorwiring {

// Keeps the messages of one topic of type T.
template <class T>
class TopicRecorder {
public:
    TopicRecorder(SelfMessager& bus, std::string topic) : m_bus(bus), m_topic(std::move(topic)) {
        MessageSubscriber<T> s;
        s.orderMajor = 1;
        s.orderMinor = 1;
        s.owner = this;
        s.handler = [this](T& message) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(message);
        };
        m_bus.subscribe(m_topic, s);
    }
    ~TopicRecorder() {
        MessageSubscriber<T> s;
        s.owner = this;
        m_bus.unsubscribe(m_topic, s);
    }
    std::vector<T> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    SelfMessager& m_bus;
    std::string m_topic;
    std::mutex m_mutex;
    std::vector<T> m_messages;
};

}  // namespace monitorwiring

using namespace monitorwiring;

// On the bus of the context's monitoring manager.
TEST(MonitorWiring, BoardChangesAndLoadedSettingsArePublished) {
    SelfMessager& bus = getAppContext()->getMonitorManager()->bus();
    TopicRecorder<MonitorMessage::tagMonitorBoardChange> boards(bus, "MonitorBoardChange");
    TopicRecorder<MonitorMessage::tagMonitorParams> loads(bus, "MonitorInfoLoadParams");
    getAppContext()->services().publishBoardChange(1, 0, 0);
    getAppContext()->services().publishMonitorLoadParams(R"({"users":[]})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !boards.messages().empty() && !loads.messages().empty(); }));
    const auto board = boards.messages().front();
    EXPECT_EQ(board.boardChanged, 1);
    EXPECT_EQ(board.reserved1, 0);
    EXPECT_EQ(board.reserved2, 0);
    const auto load = loads.messages().front();
    EXPECT_EQ(load.isLoad, 1);
    EXPECT_EQ(load.isSave, 0);
    EXPECT_EQ(load.params, R"({"users":[]})");
}

TEST(MonitorWiring, SavedSettingsFromTheBusReachTheSaveThread) {
    testsupport::TempDataRoot root;
    // A bus of the test's own, handed as app hands the monitoring's.
    SelfMessager bus;
    {
        // No links: the backup thread is not asked here.
        CBackgroundThreads threads(nullptr, getAppContext()->model(), getAppContext()->loop(), &bus);
        threads.start();
        MonitorMessage::tagMonitorParams save;
        save.isSave = 1;
        save.params = R"({"userID":"7"})";
        bus.publish("MonitorInfoSaveParams", save);
        EXPECT_TRUE(testsupport::waitUntil([] { return getAppContext()->model().getMonitorParams() == R"({"userID":"7"})"; }));
        CSaveProcessorParamThread* saver = threads.getSaveProcessorParamThread();
        EXPECT_TRUE(testsupport::waitUntil([&] { return saver->pendingCount() + saver->batchCount() > 0; }));
        threads.stop();
    }
    // The thread is gone: nothing is delivered to it any more.
    MonitorMessage::tagMonitorParams late;
    late.params = "late";
    bus.publish("MonitorInfoSaveParams", late);
    TopicRecorder<MonitorMessage::tagMonitorParams> drain(bus, "MonitorInfoSaveParams");
    bus.publish("MonitorInfoSaveParams", late);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !drain.messages().empty(); }));
    EXPECT_NE(getAppContext()->model().getMonitorParams(), "late");
}

// The start-up step: routes registered, server started, monitoring switched
// on, except in working mode 2.
TEST(MonitorWiring, TheStartUpStepServesTheApiAndSwitchesMonitoringUnlessModeTwo) {
    testsupport::TempDataRoot root;
    const int port = testsupport::freeTcpPort();
    ::setenv("TAMRIK_HTTP_PORT", std::to_string(port).c_str(), 1);
    CBasicData& basic = getAppContext()->model().getDeviceParam();
    for (uint8_t mode : {uint8_t{2}, uint8_t{0}}) {
        basic.setDeviceMode(mode);
        testsupport::LogCapture log;
        // The start-up steps as app hands them to the start-up worker.
        IParamInitServices* steps = getAppContext()->siblingLinks().initServices();
        ASSERT_NE(steps, nullptr);
        steps->addHttpApiInterface();
        EXPECT_EQ(log.count("addHttpApiInterface Get:"), 4u);
        EXPECT_EQ(log.count("addHttpApiInterface Post:"), 26u);
        EXPECT_EQ(log.count("monitorSwitchFun switch flag: 1 enableCaptureRecv: 1 enableCaptureDevice: 0"), mode == 2 ? 0u : 1u);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::httpRequest("GET", port, "/monitor/device/memory", "", 1000).status == 200; }));
    }
    getAppContext()->getCommManager()->stopHttp();
    getAppContext()->getMonitorManager()->monitorSwitchFun(0);
    basic.setDeviceMode(0);
    ::unsetenv("TAMRIK_HTTP_PORT");
}
