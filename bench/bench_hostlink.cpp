// Load generator for the host link: N loopback TCP clients (1, 16, 64, 256),
// each with one request outstanding, against
//   - a bare libevent echo server (the I/O limit of this machine),
//   - the host server answering heartbeats on its loop thread,
//   - the host server routing a command frame through the host parser to a
//     frame class whose 0x00EF answer goes back through an output thread,
//   - the same road with the service's real commands: the device search
//     (47-byte answer) and the read of data block 0x0060 (308-byte answer).
// Prints answers per second, median and 99th-percentile round trip, and the
// ratios against the echo server measured in the same run and against the
// pacing ceiling that the protocol's constants give (0.2 ms between elements
// and a further 0.2 ms after each batch: one client sending back to back
// can get 1 / 0.4 ms, many clients together 1 / 0.2 ms). Last, the latency
// of an isolated command (one request at a time, with idle gaps) beside an
// isolated heartbeat.

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Log.h"

#include "app/FrameRegistration.h"
#include "core/BaseFrameFactory.h"
#include "core/EventThreads.h"
#include "core/FrameParser.h"
#include "core/LoopTaskQueue.h"
#include "core/OutputThread.h"
#include "core/TcpHostServer.h"
#include "core/ThreadName.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/FakeProtocolServices.h"
#include "support/HostFrameBuilder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(1500);

// A command that answers every request immediately.
class CBenchCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        auto answer = host_answer_immediately(0, 0, nullptr, 0);
        if (!answer) return {};
        return {answer};
    }
};

std::vector<uint8_t> commandFrame() {
    std::vector<uint8_t> f(36, 0);
    f[0] = 0x77;  // class 0x00, command 0x77
    f[3] = 36;
    f[7] = f[8] = 0xFF;
    f[9] = 0x04;  // immediate answer wanted
    unsigned sum = 0;
    for (size_t i = 0; i < f.size(); ++i) sum += f[i];
    f[11] = static_cast<uint8_t>(0x80 | (sum & 0x7F));
    return f;
}

// ---- servers ----

class LoopThread {
public:
    LoopThread() {
        ensureLibeventThreading();
        base = event_base_new();
    }
    void run() {
        thread = std::thread([this] {
            tasks.attach(base, std::this_thread::get_id());
            event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
        });
        while (!tasks.postAndWait([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop(const std::function<void()>& beforeBreak) {
        tasks.postAndWait([&] {
            if (beforeBreak) beforeBreak();
            event_base_loopbreak(base);
        });
        thread.join();
        tasks.detach();
        event_base_free(base);
    }
    event_base* base = nullptr;
    CLoopTaskQueue tasks;
    std::thread thread;
};

void echoRead(bufferevent* bev, void*) {
    evbuffer_add_buffer(bufferevent_get_output(bev), bufferevent_get_input(bev));
}
void echoEvent(bufferevent* bev, short what, void*) {
    if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) bufferevent_free(bev);
}
void echoAccept(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* arg) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto* bev = bufferevent_socket_new(static_cast<event_base*>(arg), fd, BEV_OPT_CLOSE_ON_FREE);
    bufferevent_setcb(bev, echoRead, nullptr, echoEvent, nullptr);
    bufferevent_enable(bev, EV_READ | EV_WRITE);
}

// ---- client driver ----

struct Result {
    double answersPerSec = 0;
    double p50Us = 0;
    double p99Us = 0;
};

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

Result drive(int port, size_t clients, const std::vector<uint8_t>& request, size_t answerLen) {
    std::vector<int> fds;
    for (size_t i = 0; i < clients; ++i) {
        const int fd = connectTo(port);
        if (fd < 0) break;
        fds.push_back(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(300));  // the listen backlog is short
    }
    std::vector<Clock::time_point> sentAt(fds.size());
    std::vector<size_t> got(fds.size(), 0);
    std::vector<double> rtts;
    rtts.reserve(1 << 20);
    std::vector<pollfd> polls(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        polls[i] = {fds[i], POLLIN, 0};
        sentAt[i] = Clock::now();
        (void)!send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
    }
    const auto start = Clock::now();
    const auto end = start + kRunTime;
    uint8_t buf[65536];
    while (Clock::now() < end) {
        if (poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            const ssize_t n = recv(fds[i], buf, sizeof(buf), 0);
            if (n <= 0) {
                polls[i].fd = -1;
                continue;
            }
            got[i] += static_cast<size_t>(n);
            while (got[i] >= answerLen) {
                got[i] -= answerLen;
                const auto now = Clock::now();
                rtts.push_back(std::chrono::duration<double, std::micro>(now - sentAt[i]).count());
                sentAt[i] = now;
                (void)!send(fds[i], request.data(), request.size(), MSG_NOSIGNAL);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : fds) close(fd);
    Result r;
    if (rtts.empty()) return r;
    std::sort(rtts.begin(), rtts.end());
    r.answersPerSec = static_cast<double>(rtts.size()) / seconds;
    r.p50Us = rtts[rtts.size() / 2];
    r.p99Us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
    return r;
}

// The reference for paced rates on this machine now: a bare thread (timer
// slack at its minimum) that waits on a condition variable until each next
// deadline, gapUs after its previous wake-up, as the output thread does.
double pacedReference(int64_t gapUs) {
    double rate = 0;
    std::thread t([&] {
        setThreadTimerSlackMinimum();
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(mutex);
        size_t turns = 0;
        const auto start = Clock::now();
        const auto end = start + kRunTime;
        auto last = start;
        while (last < end) {
            cv.wait_until(lock, last + std::chrono::microseconds(gapUs), [] { return false; });
            last = Clock::now();
            ++turns;
        }
        rate = static_cast<double>(turns) / std::chrono::duration<double>(last - start).count();
    });
    t.join();
    return rate;
}

// One request at a time with idle gaps between them: the round trip of a
// request that finds everything idle.
Result isolated(int port, const std::vector<uint8_t>& request, size_t answerLen, int samples) {
    Result r;
    const int fd = connectTo(port);
    if (fd < 0) return r;
    std::vector<double> rtts;
    uint8_t buf[65536];
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = Clock::now();
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        size_t got = 0;
        while (got < answerLen) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            const ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < answerLen) break;
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    if (rtts.empty()) return r;
    std::sort(rtts.begin(), rtts.end());
    r.p50Us = rtts[rtts.size() / 2];
    r.p99Us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
    return r;
}

}  // namespace

int main() {
    logging::setLevel(logging::Level::off);
    installFrameClasses();
    CBaseFrameFactory::registerClass("CHostToArmFrame007700", createFrameObject<CBenchCommand>);

    // Reference: bare libevent echo.
    LoopThread echoLoop;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    evconnlistener* echo = nullptr;
    int echoPort = 0;
    for (int p = 41000; p < 42000 && echo == nullptr; ++p) {
        sin.sin_port = htons(static_cast<uint16_t>(p));
        echo = evconnlistener_new_bind(echoLoop.base, echoAccept, echoLoop.base, LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_FREE,
                                       128, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        echoPort = p;
    }
    echoLoop.run();

    // The host server with the real parser and an output thread.
    LoopThread hostLoop;
    CHtaParser parser;
    std::unique_ptr<CTcpHostServer> server;
    CBaseOutputThread output;
    server = std::make_unique<CTcpHostServer>(
        hostLoop.base, [&parser](const FrameWrapperPtr& frame) { parser.parse(frame); },
        [&hostLoop](std::function<void()> work) { return hostLoop.tasks.post(std::move(work)); });
    server->createTcpServer(42000);
    output.setSender([&server](const FrameWrapperPtr& frame) { server->sendDataToHost(frame); });
    output.start();
    testsupport::FakeProtocolServices answers;
    answers.onAnswer = [&output](const FrameWrapperPtr& answer) {
        output.setOutputFrame(std::make_shared<COutputRawFrame>(answer));
    };
    hostLoop.run();

    const std::vector<uint8_t> heartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};
    const std::vector<uint8_t> command = commandFrame();
    std::vector<uint8_t> search = {0xEB, 0x00, 0x00, 0x10, 0x00, 0x55, 0xEE, 0xCC};
    search.resize(16, 0);
    std::vector<uint8_t> readPayload(18, 0);
    readPayload[6] = 0x60;  // basic information: answered even before the device is ready
    const std::vector<uint8_t> read = testsupport::buildHostFrame(testsupport::HostFrameSpec{}, readPayload);
    std::printf("host link load (%lld ms per run, one request outstanding per client)\n",
                static_cast<long long>(kRunTime.count()));
    const double gapUs = static_cast<double>(CBaseOutputThread::kPacingGapUs);
    const double oneClientCeiling = 1e6 / (2 * gapUs);  // element gap + batch gap per answer
    const double manyClientsCeiling = 1e6 / gapUs;
    std::printf("pacing ceiling: %.0f answers/s for one client back to back, %.0f for many\n", oneClientCeiling,
                manyClientsCeiling);
    const double refOne = pacedReference(2 * CBaseOutputThread::kPacingGapUs);
    const double refMany = pacedReference(CBaseOutputThread::kPacingGapUs);
    std::printf("condition-variable thread paced on this machine now: %.0f/s at 0.4 ms (%.3f of ceiling), %.0f/s at "
                "0.2 ms (%.3f of ceiling)\n",
                refOne, refOne / oneClientCeiling, refMany, refMany / manyClientsCeiling);
    std::printf("%-8s %-10s %12s %10s %10s %10s %10s %12s %10s\n", "clients", "path", "answers/s", "p50 us", "p99 us",
                "rate/echo", "p50/echo", "rate/ceiling", "rate/cvref");
    for (size_t clients : {1u, 16u, 64u, 256u}) {
        const Result ref = drive(echoPort, clients, command, command.size());
        const Result hb = drive(server->boundPort(), clients, heartbeat, 8);
        const Result cmd = drive(server->boundPort(), clients, command, 36);
        const Result srch = drive(server->boundPort(), clients, search, 47);
        const Result rd = drive(server->boundPort(), clients, read, 308);
        const double ceiling = clients == 1 ? oneClientCeiling : manyClientsCeiling;
        auto row = [&](const char* path, const Result& r, bool paced) {
            std::printf("%-8zu %-10s %12.0f %10.1f %10.1f %10.3f %10.2f", clients, path, r.answersPerSec, r.p50Us,
                        r.p99Us, ref.answersPerSec > 0 ? r.answersPerSec / ref.answersPerSec : 0,
                        ref.p50Us > 0 ? r.p50Us / ref.p50Us : 0);
            if (paced) {
                const double ref = clients == 1 ? refOne : refMany;
                std::printf(" %12.3f %10.3f\n", r.answersPerSec / ceiling, ref > 0 ? r.answersPerSec / ref : 0);
            } else {
                std::printf(" %12s %10s\n", "-", "-");
            }
        };
        row("echo", ref, false);
        row("heartbeat", hb, false);
        row("command", cmd, true);
        row("search", srch, true);
        row("read 0060", rd, true);
        std::fflush(stdout);
    }
    const Result lonelyHeartbeat = isolated(server->boundPort(), heartbeat, 8, 400);
    const Result lonelyCommand = isolated(server->boundPort(), command, 36, 400);
    std::printf("isolated (one request at a time, 2 ms apart): heartbeat p50 %.1f us p99 %.1f us; command p50 %.1f us "
                "p99 %.1f us; command/heartbeat p50 %.2f\n",
                lonelyHeartbeat.p50Us, lonelyHeartbeat.p99Us, lonelyCommand.p50Us, lonelyCommand.p99Us,
                lonelyHeartbeat.p50Us > 0 ? lonelyCommand.p50Us / lonelyHeartbeat.p50Us : 0);

    answers.onAnswer = nullptr;
    output.stop();
    hostLoop.stop([&server] { server->shutdown(); });
    echoLoop.stop([echo] { evconnlistener_free(echo); });
    return 0;
}
