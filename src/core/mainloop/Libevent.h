#pragma once
// The service's main loop and the owner of its endpoints. The composition
// root builds the one the service runs and hands it (or its door, ILoopDoor
// in core/loop/LoopDoor.h, and its transport, IFrameTransport) to whatever
// needs it; a test builds its own. run() is called once by main on the main
// thread; every received frame is processed on that thread. Other threads
// reach the loop only through its door. sendData() and the senders behind
// it run on the output threads. Its owner frees it only once every thread
// that was handed it has ended.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>  // std::once_flag
#include "platform/Locks.h"
#include <string>
#include <vector>

#include "core/FrameTransport.h"
#include "core/frames/FrameWrapper.h"
#include "core/links/FpgaLanLink.h"
#include "core/links/FpgaSpiLink.h"
#include "core/links/SerialPortManager.h"
#include "core/loop/LoopDoor.h"
#include "core/loop/LoopHoldMeter.h"
#include "core/loop/LoopTaskQueue.h"
#include "core/mainloop/LoopWatchdog.h"
#include "core/links/TcpHostServer.h"

struct event;
struct event_base;
namespace platform {
class SimulatedFpga;
}
class CBaseEvent;
class CUdpServer;
class ICoreServices;
class IFrameInput;
class IFrameOutput;

class CLibevent final : public IFrameTransport, public ILoopDoor {
public:
    CLibevent();
    // After run() has returned, or when it never ran: stops what is still
    // running (the serial lines' writers, the watchdog) and closes the links.
    ~CLibevent();
    CLibevent(const CLibevent&) = delete;
    CLibevent& operator=(const CLibevent&) = delete;

    // Starts the background threads and the start-up job (through the
    // services the composition root hands it, which also take the
    // one-second tick and the loop's end), opens the endpoints, whose
    // received frames go to `input` and whose own frames to `output` (the
    // router), runs the loop until SIGINT, SIGTERM or SIGHUP, tears
    // everything down and returns. All three outlive the loop's run.
    void run(int tcpPort, int udpPort, ICoreServices& services, IFrameInput& input, IFrameOutput& output);

    // Runs work on the loop thread. Work posted while the loop is not
    // running is dropped (post returns false).
    bool post(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork) override {
        return m_tasks.post(std::move(work), what);
    }
    bool runAndWait(const std::function<void()>& work) override { return m_tasks.postAndWait(work); }
    bool runModelWork(const std::function<void()>& work) override;

    // The one outbound entry: writes the frame by its channel type.
    void sendData(std::shared_ptr<_stFrameWrapper> frame) override;
    void sendDataToHost(std::shared_ptr<_stFrameWrapper> frame);
    // Any thread: a host answer entered an output queue; its endpoint counts
    // it until sendDataToHost (the bounds on what a host may have waiting).
    void noteHostAnswerQueued(const std::shared_ptr<_stFrameWrapper>& frame) override;
    // Any thread: a frame counted by noteHostAnswerQueued that no host will
    // be sent (a forwarded copy its serial line wrote or dropped).
    void noteHostAnswerReleased(const std::shared_ptr<_stFrameWrapper>& frame);
    // Any thread: whether the host route of an answer is still there and has
    // room for one more answer waiting.
    bool acceptsHostAnswer(const SFrameRoute& route);
    // Any thread: runs `then` once the host route has room for a producer's
    // next step (a datagram's route at once); false when the route has gone.
    bool whenHostRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override;
    int serialLineFd(int line) override;
    // The serial lines to the microcontrollers, opened on first use (any
    // thread); the loop watches them while it runs.
    CSerialPortManager& serialLines();
    void sendDataToFPGA(std::shared_ptr<_stFrameWrapper> frame);
    void sendDataToMainMcuCascade(std::shared_ptr<_stFrameWrapper> frame);
    void sendDataToMainMcuVideo(std::shared_ptr<_stFrameWrapper> frame);
    void sendDataToFrontPanel(std::shared_ptr<_stFrameWrapper> frame);

    // TCP host clients (any thread; see CTcpHostServer).
    std::shared_ptr<STcpClientContext> findTcpClientContext(bufferevent* bev);
    bufferevent* findBevByCommunicationObject(int object);
    std::shared_ptr<STcpClientContext> findUploadObjectContext();
    std::vector<STcpClientContext> getActiveUploadClients();
    std::shared_ptr<STcpClientContext> clientOfRoute(const SFrameRoute& route);
    // The IPv4 address of the TCP client the route names, or 0.
    uint32_t sourceOfTcpRoute(const SFrameRoute& route) override;
    SFrameRoute routeOfCommunicationObject(int object);
    SFrameRoute uploadObjectRoute();
    void setCommunicationObject(const SFrameRoute& route, int object, bool activeUploadData,
                                bool bUploadDataFromCurrentObject);
    bool isCommunicationObject(const SFrameRoute& route, int object);
    bool isLocalConnection(const SFrameRoute& route);

    // The raw-Ethernet header template of outbound FPGA LAN frames (32 bytes).
    static void getRawEthernetHeader(uint8_t* header);

    // How long the loop's callbacks held it (any thread may read it).
    const CLoopHoldMeter& holdMeter() const { return m_holdMeter; }

    // The saves still waiting, by name, for the watchdog's last line (set by
    // app before run; must not wait).
    void setPendingSavesReport(std::function<std::string()> report) { m_pendingSaves = std::move(report); }

    int tcpPort() const { return m_tcpPort; }
    int udpPort() const { return m_udpPort; }
    const std::string& name() const { return m_name; }

private:
    static void onStopWake(int fd, short what, void* arg);
    static void onTick(int fd, short what, void* arg);
    void sendToSerialLine(int line, const char* operation, const std::shared_ptr<_stFrameWrapper>& frame);
    // Loop thread: a UDP server that could not start (no descriptors or no
    // thread to spare) is tried again.
    void startUdpServerIfDown();
    void teardown();
    // The TCP host server (LibeventTcp.cpp): started and stopped on the loop
    // thread; the output threads reach it through tcpServer().
    void startTcpServer();
    void stopTcpServer();
    std::shared_ptr<CTcpHostServer> tcpServer();
    void sendDataToTcpHost(const std::shared_ptr<_stFrameWrapper>& frame);
    // The FPGA and serial-line endpoints (LibeventLinks.cpp, over the links
    // of core/links): attached and detached on the loop thread.
    void attachSpiInterrupt();
    void attachSerialLines();
    void detachSerialLines();
    void openRawLink(event_base* base);
    int createRawSocket(const std::string& interfaceName);
    void closeRawLink();
    // The SPI link, opened (device and interrupt) on first use: by the loop
    // as it attaches the interrupt, or by the first SPI frame written before.
    CSpi& spiLink();
    // The simulated FPGA behind both links where the devices are absent,
    // made on the first link's opening.
    platform::SimulatedFpga& fpgaStandIn();

    // The FPGA's two links. The raw Ethernet link is opened on "eth2" as the
    // loop starts and closed in its teardown; the SPI link stays open. The
    // simulated FPGA comes first: both links' stand-in devices use it.
    std::unique_ptr<platform::SimulatedFpga> m_fpgaStandIn;
    std::once_flag m_fpgaStandInMade;
    CFpgaLanLink m_fpgaLan;
    CSpi m_spi;
    std::once_flag m_spiOpened;
    int m_rawSocket = -1;
    event* m_rawEvent = nullptr;
    event* m_tickEvent = nullptr;
    event* m_sigioEvent = nullptr;
    // Serial lines: 0 cascade MCU, 1 video MCU, 2 front-panel MCU.
    CSerialPortManager m_serialLines;
    std::once_flag m_serialOpened;
    static constexpr int kSerialLines = 3;
    int m_serialFds[kSerialLines] = {-1, -1, -1};
    event* m_serialEvents[kSerialLines] = {nullptr, nullptr, nullptr};
    // SIGINT, SIGTERM and SIGHUP: each stops the loop. Their handler
    // (loopstop) writes a byte to the pipe the loop reads, and tells the
    // watchdog, which ends the process when the loop cannot take the stop.
    int m_stopPipe[2] = {-1, -1};
    event* m_stopEvent = nullptr;
    std::function<std::string()> m_pendingSaves;
    std::unique_ptr<CLoopWatchdog> m_watchdog;
    int m_tcpPort = 0;
    // Every TCP server the loop makes numbers its connections from here
    // (before the server: it outlives every server).
    CConnectionNumbers m_connectionNumbers;
    platform::Mutex m_tcpMutex;  // the output threads read m_tcpServer while the loop tears it down
    std::shared_ptr<CTcpHostServer> m_tcpServer;
    int m_udpPort = 0;
    platform::Mutex m_udpMutex;  // the output threads read m_udpServer while the loop tears it down
    std::shared_ptr<CUdpServer> m_udpServer;
    event_base* m_base = nullptr;
    CLoopTaskQueue m_tasks;
    CLoopHoldMeter m_holdMeter;
    int m_ticksThisMinute = 0;  // the hold meter's line is written every 60 ticks
    bool m_ran = false;
    ICoreServices* m_services = nullptr;  // set by run, before the loop's first callback
    IFrameInput* m_input = nullptr;       // the same
    IFrameOutput* m_output = nullptr;
    std::string m_name;
};
