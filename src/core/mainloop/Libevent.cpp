#include "core/mainloop/Libevent.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <pthread.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Thread.h"

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/CoreServices.h"
#include "core/logging/LogBudget.h"
#include "core/loop/EventThreads.h"
#include "core/links/SerialPortManager.h"
#include "platform/SimulatedFpga.h"
#include "core/threads/ThreadName.h"
#include "core/links/UdpServer.h"
#include "core/loop/LoopThread.h"
#include "platform/LoopThreadMark.h"
#include "platform/Locks.h"

CLibevent::CLibevent() : m_name("CLibevent") {}

CLibevent::~CLibevent() {
    // The teardown has freed the endpoints and the base. The lines' writers
    // end first: a frame they drop is released against the endpoints, which
    // the members below still hold.
    m_serialLines.stopWriters();
    // The watchdog reads the hold meter, a member: its thread ends here.
    m_watchdog.reset();
    // The stop pipe stays open: a stop signal's handler may still write to it
    // until the process ends. The links, the lines and the simulated FPGA
    // close with the members, the simulated FPGA last (both links use it).
}

bool CLibevent::runModelWork(const std::function<void()>& work) {
    if (loopthread::onLoopOrUnbound()) {
        work();
        return true;
    }
    return m_tasks.postAndWait(work);
}

void CLibevent::run(int tcpPort, int udpPort, ICoreServices& services, IFrameInput& input, IFrameOutput& output) {
    if (m_ran) return;  // one loop per process
    m_ran = true;
    m_services = &services;
    m_input = &input;
    m_output = &output;

    // 1. The background loop threads.
    services.startBackgroundThreads();

    // 3. Ports.
    m_tcpPort = tcpPort & 0xFFFF;
    m_udpPort = udpPort;

    // 4.-7. The base, notifiable from the other threads.
    ensureLibeventThreading();
    setThreadName("corvad");
    m_base = newNotifiableEventBase();
    if (m_base == nullptr) {
        logging::error("Could not initialize libevent!");
        std::exit(1);
    }
    // This thread owns the device model from now on.
    loopthread::bindCurrent();
    // Its doors count from the first dispatch: the set-up below serves no
    // host yet and starts the links' threads (the serial lines' writers, the
    // UDP server; a retry of the UDP server from the tick is a door).
    platform::markLoopThread(platform::ThreadId());
    CLoopHoldMeter::bindToThisThread(&m_holdMeter);
    if (!m_tasks.attach(m_base, platform::currentThreadId())) {
        logging::error("{}/{} posted work cannot reach the loop", m_name, "run");
    }

    // 2. The start-up job runs on a pool thread while the loop starts. Only
    // now: the loop's thread is bound and its queue takes work, so what the
    // job sets on the model waits for the loop instead of racing the
    // binding (it ran on the job's thread while the loop was still unbound).
    services.runStartupJob();

    // 8. TCP host server (listener on the TCP port or the next free one up).
    startTcpServer();
    std::signal(SIGPIPE, SIG_IGN);
    // A service manager and a shutdown send SIGTERM, a closed terminal
    // SIGHUP: each stops the service the clean way SIGINT does, so that
    // the changes still waiting to be saved are written. The handler wakes
    // the loop through a pipe; the watchdog sees the signal even when the
    // loop cannot take it.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logging::error("{}/{} no pipe for the stop signals: {}", m_name, "run", std::strerror(errno));
        std::exit(1);
    }
    m_stopEvent = event_new(m_base, m_stopPipe[0], EV_READ | EV_PERSIST, &CLibevent::onStopWake, this);
    if (m_stopEvent == nullptr || event_add(m_stopEvent, nullptr) != 0 || !loopstop::installStopSignals(m_stopPipe[1])) {
        logging::info("Could not create/add a signal event!\n");
        std::exit(1);
    }

    // 9. The one-second board-detection tick (re-armed by its handler).
    m_tickEvent = evtimer_new(m_base, &CLibevent::onTick, this);
    if (m_tickEvent != nullptr) {
        timeval oneSecond{1, 0};
        evtimer_add(m_tickEvent, &oneSecond);
    }

    // 10. FPGA interrupt (SIGIO) for SPI reads; the SPI link opens on first use.
    attachSpiInterrupt();

    // 11. Serial lines, front panel first, then cascade, then video. Lines
    //     that did not open (-1) get no event: they would never fire.
    attachSerialLines();

    // 12. Raw Ethernet link on "eth2".
    openRawLink(m_base);

    // 13. The UDP server on its own thread (one that cannot start now is
    //     tried again each second by the tick).
    {
        auto udp = std::make_shared<CUdpServer>(m_udpPort, this, m_input);
        // An address holding a TCP connection has shown it receives: its
        // datagrams' answers are not bounded by what it sent.
        udp->setProof([this](uint32_t address) {
            auto server = tcpServer();
            return server && server->clientsFrom(address) > 0;
        });
        udp->start();
        platform::LockGuard lock(m_udpMutex);
        m_udpServer = udp;
    }

    // The watchdog: a stuck loop is named, and a stop it cannot take still
    // ends the process.
    CLoopWatchdog::SEnv watchdogEnv;
    watchdogEnv.pendingSaves = m_pendingSaves;
    m_watchdog = std::make_unique<CLoopWatchdog>(m_holdMeter, std::move(watchdogEnv));
    if (!m_watchdog->start()) {
        logging::error("{}/{} no thread for the loop watchdog: a stuck loop will not be seen", m_name, "run");
    }

    // 14.-15. Run until SIGINT (or SIGTERM, SIGHUP).
    logging::info("main thread enter: {}\n", static_cast<uint64_t>(pthread_self()));
    platform::markLoopThread(platform::currentThreadId());
    event_base_dispatch(m_base);

    // Still the model's thread: what the hosts were shown is snapshotted
    // for the stop to write before anything posted is dropped.
    services.loopEnding();
    teardown();
}

void CLibevent::teardown() {
    // The loop serves no host any more: the stop may wait (threads joined,
    // pending saves written) on this thread.
    platform::markLoopThread(platform::ThreadId());
    // Nothing posted from now on reaches the loop.
    m_tasks.detach();
    // TCP listener and clients first.
    stopTcpServer();
    // A second signal now is seen by the watchdog alone, which bounds the
    // rest of the stop.
    if (m_stopEvent != nullptr) event_free(m_stopEvent);
    m_stopEvent = nullptr;
    if (m_tickEvent != nullptr) event_free(m_tickEvent);
    m_tickEvent = nullptr;
    if (m_sigioEvent != nullptr) event_free(m_sigioEvent);
    m_sigioEvent = nullptr;
    detachSerialLines();
    closeRawLink();
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp.swap(m_udpServer);
    }
    if (udp) udp->stop();
    udp.reset();
    // Client buffer events run their callbacks deferred; one last pass lets
    // those still queued drop their hold on the freed clients.
    event_base_loop(m_base, EVLOOP_NONBLOCK);
    event_base_free(m_base);
    m_base = nullptr;
    CLoopHoldMeter::bindToThisThread(nullptr);
    logging::info("{}", m_holdMeter.totalLine());
    logging::info("libevent loop exit:\n");
}

void CLibevent::onStopWake(int fd, short, void* arg) {
    loophold::CScope hold("stop signal");
    auto* self = static_cast<CLibevent*>(arg);
    char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    if (loopstop::requestedSignal() == 0) return;
    if (self->m_watchdog) self->m_watchdog->noteStopTaken();
    logging::info("Caught an interrupt signal; exiting cleanly in two seconds.\n");
    event_base_loopbreak(self->m_base);
}

void CLibevent::onTick(int, short, void* arg) {
    auto* self = static_cast<CLibevent*>(arg);
    {
        loophold::CScope hold("one-second tick");
        ICoreServices& services = *self->m_services;
        workboundary::run("one-second tick", [&services] { services.boardDetectTick(); });
        workboundary::run("pass-through expiry", [&services] { services.expirePassThroughs(); });
    }
    workboundary::run("one-second tick's housekeeping", [self] {
        if (++self->m_ticksThisMinute >= 60) {
            self->m_ticksThisMinute = 0;
            // A warning only when a callback ran long on the CPU: long wall
            // time alone is a loaded machine, not a handler to mend.
            const CLoopHoldMeter::SPeriodLine line = self->m_holdMeter.takePeriodLine();
            if (line.warning) {
                logging::warn("{}", line.text);
            } else if (!line.text.empty()) {
                logging::info("{}", line.text);
            }
        }
        self->startUdpServerIfDown();
    });
    timeval oneSecond{1, 0};
    evtimer_add(self->m_tickEvent, &oneSecond);
}

void CLibevent::startUdpServerIfDown() {
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (udp && !udp->started() && udp->start()) logging::info("{}/{} UDP server started", m_name, "onTick");
}

void CLibevent::sendData(std::shared_ptr<_stFrameWrapper> frame) {
    if (!frame) return;
    switch (frame->channelType) {
        case FrameChannelType_HTA_LAN:
        case FrameChannelType_ATH_LAN: sendDataToHost(frame); break;
        case FrameChannelType_MMCTA_UART:
        case FrameChannelType_ATMMC_UART: sendDataToMainMcuCascade(frame); break;
        case FrameChannelType_MMVTA_UART:
        case FrameChannelType_ATMMV_UART: sendDataToMainMcuVideo(frame); break;
        case FrameChannelType_FMTA_UART:
        case FrameChannelType_ATFM_UART: sendDataToFrontPanel(frame); break;
        case FrameChannelType_ATF_SPI:
        case FrameChannelType_ATF_LAN: sendDataToFPGA(frame); break;
        case FrameChannelType_UNKNOW: logging::error("{}/{} should not been here", m_name, "sendData"); break;
        default:
            logging::error("{}/{} error,channelType = default({})", m_name, "sendData", frame->channelType);
            break;
    }
}

void CLibevent::sendDataToHost(std::shared_ptr<_stFrameWrapper> frame) {
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (udp && udp->isOwnSocket(static_cast<int>(frame->route.fd))) {
        udp->sendDataToHost(frame);
        return;
    }
    sendDataToTcpHost(frame);
}

bool CLibevent::whenHostRouteHasRoom(const SFrameRoute& route, std::function<void()> then) {
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (route.fd != 0) {
        // A datagram's answers cannot be held back; what one datagram may
        // bring back is bounded where it is produced.
        if (!udp || !udp->isOwnSocket(static_cast<int>(route.fd))) return false;
        if (then) then();
        return true;
    }
    auto server = tcpServer();
    return server && server->whenRouteHasRoom(route, std::move(then));
}

void CLibevent::noteHostAnswerQueued(const std::shared_ptr<_stFrameWrapper>& frame) {
    if (!frame) return;
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (udp && udp->isOwnSocket(static_cast<int>(frame->route.fd))) {
        udp->noteAnswerQueued(frame->route.udpAddress);
        return;
    }
    if (auto server = tcpServer()) server->noteAnswerQueued(frame->route);
}

void CLibevent::noteHostAnswerReleased(const std::shared_ptr<_stFrameWrapper>& frame) {
    if (!frame) return;
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (udp && udp->isOwnSocket(static_cast<int>(frame->route.fd))) {
        udp->noteAnswerReleased(frame->route.udpAddress);
        return;
    }
    if (auto server = tcpServer()) server->noteAnswerReleased(frame->route);
}

bool CLibevent::acceptsHostAnswer(const SFrameRoute& route) {
    std::shared_ptr<CUdpServer> udp;
    {
        platform::LockGuard lock(m_udpMutex);
        udp = m_udpServer;
    }
    if (udp && udp->isOwnSocket(static_cast<int>(route.fd))) return udp->acceptsAnswer();
    auto server = tcpServer();
    return server && server->acceptsAnswer(route);
}

// Queued on the line's own writer: the caller (an output path that also
// serves hosts) never waits for a serial line.
void CLibevent::sendToSerialLine(int line, const char* operation, const std::shared_ptr<_stFrameWrapper>& frame) {
    if (logging::shouldLog(logging::Level::debug)) logging::debug("CLibevent/{} {}", operation, frameWrapperToString(frame));
    CSerialPortManager* serial = &serialLines();
    const int fd = serial->getLineFd(line);
    if (fd >= 0 && frame->route.fd == fd) {
        auto server = tcpServer();
        if (server && server->copiesAtLimit(frame->route)) {
            static CLogBudget copyDropLog(CLogBudget::kNoiseLinesPerSecond);
            const CLogBudget::SGrant grant = copyDropLog.take();
            if (grant.unlogged > 0) logging::warn("serial line {}: {} more host copies dropped", line, grant.unlogged);
            if (grant.log) logging::warn("serial line {}: host copy dropped, its host has its answers bound waiting", line);
            noteHostAnswerReleased(frame);
            return;
        }
    }
    if (fd < 0 || frame->route.fd != fd || !serial->queueFrame(line, frame)) noteHostAnswerReleased(frame);
}

void CLibevent::sendDataToMainMcuCascade(std::shared_ptr<_stFrameWrapper> frame) {
    sendToSerialLine(0, "sendDataToMainMcuCascade", frame);
}

void CLibevent::sendDataToMainMcuVideo(std::shared_ptr<_stFrameWrapper> frame) {
    sendToSerialLine(1, "sendDataToMainMcuVideo", frame);
}

void CLibevent::sendDataToFrontPanel(std::shared_ptr<_stFrameWrapper> frame) {
    sendToSerialLine(2, "sendDataToFrontPanel", frame);
}
