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
// can get 1 / 0.4 ms, many clients together 1 / 0.2 ms). The paced paths are
// also set against a bare thread pacing the same deadlines with the same wait
// as the output thread, run just before them (what this machine allows now),
// and against a thread that only sleeps to each deadline; beside them the CPU
// the output thread spent, as a share of one core, and the frames per batch
// it took (the batch gap is paid once per batch). Last, the latency of an
// isolated command (one request at a time, with idle gaps) beside an isolated
// heartbeat, and the output thread's CPU while nothing is sent. Then the
// shares: a bystander host's round trips (heartbeat, command, a command
// answered by a job on the worker pool, a command sent in two slices) while
// one other address floods each bound that every host shares (connections,
// jobs for datagrams, partial sliced frames), then many addresses do (eight
// addresses holding every connection, 4,096 forged datagram sources, sixteen
// addresses holding every slice set) and a host sends from 0.0.0.0, as ratios
// to the same bystander with no flood, beside a bystander over UDP. Then an
// established host's commands while the connection table is held at its
// bound and N addresses churn connections (each newcomer closing another's),
// against the same host with no churn. Then a host that only speaks UDP
// sends the device search while heartbeats come from 4,096 forged sources,
// and paced, about 3,500 a second from 2,048 (answered counts).
// Last, the reflection attacker: 48-byte datagrams each asking for a
// 61 KB answer (as a quick-file read does), from an address that holds no
// TCP connection and from one that does; bytes back per byte sent.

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
#include <csignal>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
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
#include "core/frames/BaseFrameFactory.h"
#include "core/threads/DeadlineWait.h"
#include "core/loop/EventThreads.h"
#include "core/router/FrameParser.h"
#include "core/loop/LoopDoor.h"
#include "core/loop/LoopTaskQueue.h"
#include "core/output/HostOutputThread.h"
#include "core/output/OutputThread.h"
#include "core/links/TcpHostServer.h"
#include "core/links/UdpServer.h"
#include "core/threads/ThreadName.h"
#include "core/workers/WorkerManager.h"
#include "model/ModelServices.h"
#include "params/ParamsServices.h"
#include "protocol/ProtocolServices.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/HostToArmBaseFrame.h"
#include "support/FakeFrameOutput.h"
#include "support/HostFrameBuilder.h"
#include "support/process_model/ProcessModelContext.h"

#include "BenchFigures.h"
#include "HostlinkChurn.h"

namespace {

using Clock = std::chrono::steady_clock;
const auto kRunTime = std::chrono::milliseconds(benchfig::shortRun() ? 100 : 1500);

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

// A command answered by a job on the worker pool, as the thumbnail and
// quick-file reads are: the job works a little (as decoding a picture
// does), then sends the answer.
constexpr int32_t kBenchJobType = 9001;
constexpr auto kBenchJobWork = std::chrono::microseconds(200);
CWorkerManager* g_benchPool = nullptr;

class CBenchJob : public CBaseEvent {
public:
    CBenchJob(FrameWrapperPtr reply, IFrameOutput& out)
        : CBaseEvent(kBenchJobType, nullptr), answer(std::move(reply)), output(&out) {}
    FrameWrapperPtr answer;
    IFrameOutput* output;  // the send side the command was handed
};

class CBenchJobWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override {
        const auto end = Clock::now() + kBenchJobWork;
        while (Clock::now() < end) {
        }
        auto& job = static_cast<CBenchJob&>(*event);
        job.output->sendRawFrame(job.answer);
    }
};

class CBenchJobCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        auto answer = host_answer_immediately(0, 1, nullptr, 0);
        if (answer && g_benchPool != nullptr) g_benchPool->run(std::make_shared<CBenchJob>(answer, answers()));
        return {};
    }
};

std::vector<uint8_t> commandFrame(uint8_t command = 0x77) {
    std::vector<uint8_t> f(36, 0);
    f[0] = command;  // class 0x00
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
    size_t answered = 0;  // isolated(): requests answered of those sent
};

// The source address of the n-th client: loopback addresses of their own,
// CTcpHostServer::kClientsPerSource clients from each, so that no client
// passes its address's share (127.0.0.1 is left to single clients).
in_addr clientSource(size_t n) {
    const size_t source = n / CTcpHostServer::kClientsPerSource;
    in_addr address{};
    address.s_addr = htonl(0x7F000000u | static_cast<uint32_t>((1 + source / 250) << 8) |
                           static_cast<uint32_t>(1 + source % 250));
    return address;
}

int connectTo(int port, size_t n = 0, bool spread = false) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (spread) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = clientSource(n);
        (void)bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    }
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
        const int fd = connectTo(port, i, true);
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

// CPU time of a thread of this process so far, in nanoseconds.
uint64_t threadCpuNs(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The id of this process's thread with that name (cut to 15 characters).
int threadNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name.substr(0, 15)) return std::stoi(entry.path().filename().string());
    }
    return 0;
}

// What one run through the output thread cost it.
struct OutputUse {
    double cpuShare = 0;        // of one core, over the run
    double framesPerBatch = 0;
};

struct Paced {
    double rate = 0;
    double cpuShare = 0;  // of one core, over the run
};

// A bare thread (timer slack at its minimum) pacing a chain of deadlines,
// each gapUs after the previous departure, as the output thread does with
// nothing else to do: with the output thread's own wait (spin = true) or by
// sleeping to each deadline on a condition variable only.
Paced pacedReference(int64_t gapUs, bool spin) {
    Paced paced;
    std::thread t([&] {
        setThreadTimerSlackMinimum();
        CDeadlineWait wait;
        const std::atomic<bool> go{true};
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(mutex);
        // The wait's clock as a time point, for the condition variable.
        const auto origin = Clock::now() - std::chrono::microseconds(CDeadlineWait::nowUs());
        size_t turns = 0;
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        const int64_t startUs = CDeadlineWait::nowUs();
        const int64_t endUs = startUs + std::chrono::duration_cast<std::chrono::microseconds>(kRunTime).count();
        int64_t lastUs = startUs;
        while (lastUs < endUs) {
            const int64_t deadlineUs = lastUs + gapUs;
            if (spin) {
                wait.until(deadlineUs, go);
            } else {
                cv.wait_until(lock, origin + std::chrono::microseconds(deadlineUs), [] { return false; });
            }
            lastUs = CDeadlineWait::nowUs();
            ++turns;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        const double seconds = static_cast<double>(lastUs - startUs) / 1e6;
        paced.rate = static_cast<double>(turns) / seconds;
        paced.cpuShare = ((cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9) / seconds;
    });
    t.join();
    return paced;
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
    r.answered = rtts.size();
    if (rtts.empty()) return r;
    std::sort(rtts.begin(), rtts.end());
    r.p50Us = rtts[rtts.size() / 2];
    r.p99Us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
    return r;
}

// A command answered as a 60,000-byte quick-file read is: 43 fragments,
// 61,158 bytes in all, for a 48-byte request.
constexpr size_t kReflectedRecord = 40 + 60000;
class CBenchLargeAnswerCommand : public CHostToArmFrame00 {
public:
    using CHostToArmFrame00::CHostToArmFrame00;
    std::vector<FrameWrapperPtr> localProcess() override {
        if (!getFrame()) return {};
        const size_t count = CArmToHostAnswer::fragmentCount(kReflectedRecord);
        const auto total = static_cast<uint32_t>(CArmToHostAnswer::fragmentedSize(kReflectedRecord));
        const std::vector<uint8_t> chunk(CArmToHostAnswer::kFragmentChunkLen, 0x5A);
        std::vector<FrameWrapperPtr> answers;
        for (size_t i = 0; i < count; ++i) {
            const size_t len = std::min(chunk.size(), kReflectedRecord - i * chunk.size());
            answers.push_back(CArmToHostAnswer::fragmentFrame(1, chunk.data(), len, i, count, total, 0,
                                                              getFrame()->route));
        }
        return answers;
    }
};

// ---- floods of one address against the shared bounds ----

sockaddr_in loopbackAt(const char* address, int port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sin.sin_addr);
    return sin;
}

// A flood running on its own thread until stopped; counts what it sent.
class Flood {
public:
    explicit Flood(std::function<void(const std::atomic<bool>&, std::atomic<uint64_t>&)> body)
        : m_thread([this, body = std::move(body)] { body(m_running, m_sent); }) {}
    ~Flood() { stop(); }
    uint64_t stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        return m_sent.load();
    }

private:
    std::atomic<bool> m_running{true};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

// One address opens connections as fast as it can and holds those let in,
// each sending a heartbeat every 2 s.
void connectionFlood(int port, const std::atomic<bool>& running, std::atomic<uint64_t>& sent,
                     const char* address = "127.0.9.1") {
    const sockaddr_in to = loopbackAt("127.0.0.1", port);
    const sockaddr_in from = loopbackAt(address, 0);
    const std::vector<uint8_t> heartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};
    std::vector<int> held;
    auto lastBeat = Clock::now();
    while (running) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        (void)bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
            close(fd);
            continue;
        }
        ++sent;
        // Refused connections are closed at once; those held stay quiet.
        pollfd p{fd, POLLIN, 0};
        uint8_t byte = 0;
        if (poll(&p, 1, 1) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
            close(fd);
        } else {
            held.push_back(fd);
        }
        if (Clock::now() - lastBeat > std::chrono::seconds(2)) {
            for (int h : held) (void)!send(h, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            lastBeat = Clock::now();
        }
    }
    for (int fd : held) close(fd);
}

// One address sends datagrams round the given source ports as fast as the
// socket takes them.
void datagramFlood(int port, const std::vector<uint8_t>& datagram, int sourcePorts, const char* address,
                   const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
    const sockaddr_in to = loopbackAt("127.0.0.1", port);
    std::vector<int> fds;
    for (int i = 0; i < sourcePorts; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) break;
        const sockaddr_in from = loopbackAt(address, 0);
        (void)bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
        fds.push_back(fd);
    }
    for (size_t i = 0; running && !fds.empty(); ++i) {
        const int fd = fds[i % fds.size()];
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0) {
            ++sent;
        }
        if (i % 64 == 63) std::this_thread::yield();
    }
    for (int fd : fds) close(fd);
}

// Datagrams from many source addresses (127.<base>.x.y, as a host forging
// its source would send them), round `sockets` source ports each: one
// socket per port, the source address of each datagram set by IP_PKTINFO.
// perSecond > 0: paced to that many a second, else as fast as the socket
// takes them.
void forgedFlood(int port, const std::vector<uint8_t>& datagram, int addresses, int sockets, uint8_t base,
                 const std::atomic<bool>& running, std::atomic<uint64_t>& sent, double perSecond = 0) {
    const sockaddr_in to = loopbackAt("127.0.0.1", port);
    const auto start = Clock::now();
    std::vector<int> fds;
    for (int i = 0; i < sockets; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd >= 0) fds.push_back(fd);
    }
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    for (size_t i = 0; running && !fds.empty(); ++i) {
        const uint32_t n = static_cast<uint32_t>(i % static_cast<size_t>(addresses));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(0x7F000000u | (static_cast<uint32_t>(base) << 16) | ((1 + n / 250) << 8) | (1 + n % 250));
        iovec io{const_cast<uint8_t*>(datagram.data()), datagram.size()};
        msghdr message{};
        message.msg_name = const_cast<sockaddr_in*>(&to);
        message.msg_namelen = sizeof(to);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(info));
        std::memcpy(CMSG_DATA(c), &info, sizeof(info));
        if (perSecond > 0) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(static_cast<double>(i) / perSecond)));
        }
        if (sendmsg(fds[(i / static_cast<size_t>(addresses)) % fds.size()], &message, 0) > 0) ++sent;
        if (perSecond <= 0 && i % 64 == 63) std::this_thread::yield();
    }
    for (int fd : fds) close(fd);
}

// Datagrams with IP source 0.0.0.0 and the service's own port as source
// port, to the broadcast address, as a DHCP client's look (the kernel takes
// source 0.0.0.0 only to a broadcast address); a raw socket held to the
// loopback interface, so nothing leaves this machine (root only). False
// when no such socket can be had.
bool sourceZeroSocket(int& fd) {
    fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) return false;
    const int on = 1;
    static const char kLoopback[] = "lo";
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kLoopback, sizeof(kLoopback)) != 0) {
        close(fd);
        fd = -1;
        return false;
    }
    return true;
}

void sourceZeroFlood(int fd, int port, const std::vector<uint8_t>& datagram, const std::atomic<bool>& running,
                     std::atomic<uint64_t>& sent) {
    std::vector<uint8_t> packet(20 + 8 + datagram.size(), 0);
    packet[0] = 0x45;
    const uint16_t total = htons(static_cast<uint16_t>(packet.size()));
    std::memcpy(&packet[2], &total, 2);
    packet[8] = 64;
    packet[9] = IPPROTO_UDP;
    const uint32_t dst = htonl(INADDR_BROADCAST);
    std::memcpy(&packet[16], &dst, 4);  // source stays 0.0.0.0
    const uint16_t sport = htons(static_cast<uint16_t>(port));
    const uint16_t udpLength = htons(static_cast<uint16_t>(8 + datagram.size()));
    std::memcpy(&packet[20], &sport, 2);
    std::memcpy(&packet[22], &sport, 2);
    std::memcpy(&packet[24], &udpLength, 2);  // checksum 0: none
    std::memcpy(&packet[28], datagram.data(), datagram.size());
    const sockaddr_in to = loopbackAt("255.255.255.255", port);
    for (size_t i = 0; running; ++i) {
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0) ++sent;
        // A DHCP client's rate, not a flood: each answered one would loop for ever.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A bystander over UDP: one request at a time, 2 ms apart; a request not
// answered within 100 ms counts as lost.
// `from`: the bystander's own address (a host that only speaks UDP).
Result isolatedUdp(int port, const std::vector<uint8_t>& request, size_t answerLen, int samples,
                   const char* from = nullptr) {
    Result r;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return r;
    if (from != nullptr) {
        const sockaddr_in own = loopbackAt(from, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0) {
            close(fd);
            return r;
        }
    }
    const sockaddr_in to = loopbackAt("127.0.0.1", port);
    std::vector<double> rtts;
    uint8_t buf[65536];
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
        }
        const auto start = Clock::now();
        (void)!sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (recv(fd, buf, sizeof(buf), 0) < static_cast<ssize_t>(answerLen)) continue;
        rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    r.answered = rtts.size();
    if (rtts.empty()) return r;
    std::sort(rtts.begin(), rtts.end());
    r.p50Us = rtts[rtts.size() / 2];
    r.p99Us = rtts[std::min(rtts.size() - 1, rtts.size() * 99 / 100)];
    return r;
}

// Bytes sent and bytes that came back for `requests` datagrams from one
// address, each followed by whatever comes until 20 ms of silence.
struct SReflection {
    uint64_t in = 0;
    uint64_t out = 0;
    double ratio() const { return in > 0 ? static_cast<double>(out) / static_cast<double>(in) : 0; }
};
SReflection reflect(int port, const char* address, const std::vector<uint8_t>& datagram, int requests) {
    SReflection r;
    const sockaddr_in to = loopbackAt("127.0.0.1", port);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return r;
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    const sockaddr_in from = loopbackAt(address, 0);
    (void)bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    for (int i = 0; i < requests; ++i) {
        if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0) {
            r.in += datagram.size();
        }
        pollfd p{fd, POLLIN, 0};
        uint8_t buf[65536];
        while (poll(&p, 1, 20) > 0) {
            const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0) break;
            r.out += static_cast<uint64_t>(n);
        }
    }
    close(fd);
    return r;
}

}  // namespace

int main() {
    // As the service: a write to a host that has gone is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    logging::setLevel(logging::Level::off);
    installFrameClasses();
    CBaseFrameFactory::registerClass("CHostToArmFrame007700", createFrameObject<CBenchCommand>);
    CBaseFrameFactory::registerClass("CHostToArmFrame007800", createFrameObject<CBenchJobCommand>);
    CBaseFrameFactory::registerClass("CHostToArmFrame007900", createFrameObject<CBenchLargeAnswerCommand>);
    CWorkerManager pool([](const std::shared_ptr<CBaseEvent>& event) -> std::unique_ptr<CWorker> {
        if (event && event->m_type == kBenchJobType) return std::make_unique<CBenchJobWorker>();
        return nullptr;
    });
    g_benchPool = &pool;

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
    CConnectionNumbers numbers;
    std::unique_ptr<CTcpHostServer> server;
    CHostOutputThread output;  // the thread the service answers hosts on
    server = std::make_unique<CTcpHostServer>(
        hostLoop.base, numbers, [&parser](const FrameWrapperPtr& frame) { parser.parse(frame); },
        [&hostLoop](std::function<void()> work) { return hostLoop.tasks.post(std::move(work)); });
    server->createTcpServer(42000);
    // The UDP server posts its frames to the same loop.
    CUdpServer udp(42100);
    udp.setDelivery([&hostLoop](std::function<void()> work) { return hostLoop.tasks.post(std::move(work)); },
                    [&parser](const FrameWrapperPtr& frame) { parser.parse(frame); });
    // As the service: an address holding a TCP connection is proven.
    udp.setProof([&server](uint32_t address) { return server && server->clientsFrom(address) > 0; });
    output.setSender([&server, &udp](const FrameWrapperPtr& frame) {
        if (frame->route.overDescriptor()) {
            udp.sendDataToHost(frame);
        } else {
            server->sendDataToHost(frame);
        }
    });
    output.start();
    testsupport::FakeFrameOutput answers;
    answers.onSendRaw = [&output, &udp](const FrameWrapperPtr& answer) {
        // As the service's output manager: a datagram's answer counts in its
        // server's frames in flight until it is sent.
        if (answer->route.overDescriptor()) udp.noteAnswerQueued(answer->route.udpAddress);
        output.setOutputFrame(std::make_shared<COutputRawFrame>(answer));
    };
    // Each frame object the parser makes is handed its services, as the
    // service's composition root hands them: without them a command answers
    // into the unwired send side, and nothing comes back.
    testsupport::CProcessModelContext commands;
    parser.setFrameSetup([&answers, &commands](CBaseFrame& frame) {
        handFrameServices(frame, {.params = unwiredParamsServiceDefaults(),
                                  .model = unwiredModelServiceDefaults(),
                                  .protocol = unwiredProtocolServiceDefaults(),
                                  .commands = commands,
                                  .loop = unwiredLoopDoor(),
                                  .output = answers});
    });
    hostLoop.run();
    udp.start();
    udp.waitUntilBound(5000);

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
    std::printf("bare wait: a thread alone pacing the same deadlines (0.4 ms for one client, 0.2 ms for many) with the "
                "output thread's wait; sleep only: the same without the spin\n");
    std::printf("load average at start: %s\n", loadAverage().c_str());
    // The thread names itself once it runs.
    int outputTid = 0;
    for (int i = 0; i < 2000 && outputTid == 0; ++i) {
        outputTid = threadNamed("CBaseOutputThread");
        if (outputTid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A run through the output thread, with the CPU that thread spent on it
    // and the frames per batch it took.
    auto drivePaced = [&](size_t clients, const std::vector<uint8_t>& request, size_t answerLen, OutputUse& use) {
        const uint64_t cpu0 = threadCpuNs(outputTid);
        const uint64_t batches0 = output.batchesTaken();
        const uint64_t frames0 = output.framesBatched();
        const auto t0 = Clock::now();
        const Result r = drive(server->boundPort(), clients, request, answerLen);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        use.cpuShare = static_cast<double>(threadCpuNs(outputTid) - cpu0) / 1e9 / seconds;
        const uint64_t batches = output.batchesTaken() - batches0;
        use.framesPerBatch =
            batches > 0 ? static_cast<double>(output.framesBatched() - frames0) / static_cast<double>(batches) : 0;
        return r;
    };
    std::printf("table: answers/s and latencies as measured; rate/echo and p50/echo against a bare libevent echo "
                "server on the same machine (reference); rate/ceiling against the pacing ceiling above; rate/bare "
                "against the bare wait; cpu %% of one core for the output thread; frames per batch it took\n");
    struct SHeadline {
        size_t clients;
        double ceiling;
        Result echo;
        Result command;
    };
    std::vector<SHeadline> headlines;
    std::printf("%-8s %-10s %12s %10s %10s %10s %10s %12s %10s %8s %10s\n", "clients", "path", "answers/s", "p50 us",
                "p99 us", "rate/echo", "p50/echo", "rate/ceiling", "rate/bare", "cpu %", "per batch");
    for (size_t clients : {1u, 16u, 64u, 256u}) {
        const int64_t gap = clients == 1 ? 2 * CBaseOutputThread::kPacingGapUs : CBaseOutputThread::kPacingGapUs;
        const double ceiling = clients == 1 ? oneClientCeiling : manyClientsCeiling;
        const Result ref = drive(echoPort, clients, command, command.size());
        const Result hb = drive(server->boundPort(), clients, heartbeat, 8);
        const Paced bare = pacedReference(gap, true);
        const Paced sleepOnly = pacedReference(gap, false);
        OutputUse cmdUse, srchUse, rdUse;
        const Result cmd = drivePaced(clients, command, 36, cmdUse);
        const Result srch = drivePaced(clients, search, 47, srchUse);
        const Result rd = drivePaced(clients, read, 308, rdUse);
        auto row = [&](const char* path, const Result& r, const OutputUse* use) {
            std::printf("%-8zu %-10s %12.0f %10.1f %10.1f %10.3f %10.2f", clients, path, r.answersPerSec, r.p50Us,
                        r.p99Us, ref.answersPerSec > 0 ? r.answersPerSec / ref.answersPerSec : 0,
                        ref.p50Us > 0 ? r.p50Us / ref.p50Us : 0);
            if (use != nullptr) {
                std::printf(" %12.3f %10.3f %8.1f %10.1f\n", r.answersPerSec / ceiling,
                            bare.rate > 0 ? r.answersPerSec / bare.rate : 0, 100 * use->cpuShare,
                            use->framesPerBatch);
            } else {
                std::printf(" %12s %10s %8s %10s\n", "-", "-", "-", "-");
            }
        };
        auto referenceRow = [&](const char* path, const Paced& p) {
            std::printf("%-8zu %-10s %12.0f %10s %10s %10s %10s %12.3f %10.3f %8.1f %10s\n", clients, path, p.rate, "-",
                        "-", "-", "-", p.rate / ceiling, bare.rate > 0 ? p.rate / bare.rate : 0, 100 * p.cpuShare, "-");
        };
        row("echo", ref, nullptr);
        row("heartbeat", hb, nullptr);
        referenceRow("bare wait", bare);
        referenceRow("sleep only", sleepOnly);
        row("command", cmd, &cmdUse);
        row("search", srch, &srchUse);
        row("read 0060", rd, &rdUse);
        headlines.push_back({clients, ceiling, ref, cmd});
        std::fflush(stdout);
    }
    const Result lonelyHeartbeat = isolated(server->boundPort(), heartbeat, 8, 400);
    const Result lonelyCommand = isolated(server->boundPort(), command, 36, 400);
    std::printf("isolated (one request at a time, 2 ms apart): heartbeat p50 %.1f us p99 %.1f us; command p50 %.1f us "
                "p99 %.1f us; command/heartbeat p50 %.2f\n",
                lonelyHeartbeat.p50Us, lonelyHeartbeat.p99Us, lonelyCommand.p50Us, lonelyCommand.p99Us,
                lonelyHeartbeat.p50Us > 0 ? lonelyCommand.p50Us / lonelyHeartbeat.p50Us : 0);

    // Nothing sent: the output thread should neither run nor wake.
    const auto statusField = [](int tid, const std::string& key) -> uint64_t {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
        }
        return 0;
    };
    const uint64_t idleCpu0 = threadCpuNs(outputTid);
    const uint64_t idleWakes0 = statusField(outputTid, "voluntary_ctxt_switches:");
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double idleCpu = 100.0 * static_cast<double>(threadCpuNs(outputTid) - idleCpu0) / 1e9 / idleSeconds;
    const double idleWakes =
        static_cast<double>(statusField(outputTid, "voluntary_ctxt_switches:") - idleWakes0) / idleSeconds;

    // ---- shares: a bystander under each flood ----
    const std::vector<uint8_t> jobCommand = commandFrame(0x78);
    testsupport::HostFrameSpec sliceSpec;
    sliceSpec.mainType = 0x0077;
    sliceSpec.flags = 0x04;  // immediate answer wanted, as commandFrame()
    std::vector<uint8_t> sliced = testsupport::buildSlice(sliceSpec, 2 * (16 + 12 + 10), 2, 0, std::vector<uint8_t>(10));
    const std::vector<uint8_t> slice1 = testsupport::buildSlice(sliceSpec, 2 * (16 + 12 + 10), 2, 1, std::vector<uint8_t>(10));
    sliced.insert(sliced.end(), slice1.begin(), slice1.end());
    // What the slice flood sends: first slices of two-slice sets that never end.
    const std::vector<uint8_t> firstSlice = testsupport::buildSlice(sliceSpec, 2 * (16 + 12 + 10), 2, 0, std::vector<uint8_t>(10));
    // The short run (the test command's) keeps the table's rows, with fewer
    // samples: under the floods a sample can take up to its time-out, and
    // the floods run at full speed for as long as the bystander samples.
    const int kShareSamples = benchfig::shortRun() ? 15 : 300;
    const int kUdpSamples = kShareSamples;
    struct SShareRow {
        const char* flood;
        Result heartbeat, command, job, sliced, udp;
        uint64_t floodSent = 0;
        uint64_t floodRefused = 0;
        bool run = true;
    };
    // What an earlier flood left queued (answers, frames) drains before the next.
    auto drain = [&] {
        for (int i = 0; i < 5000 && (output.queuedElements() > 0 || udp.framesInFlight() > 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto bystander = [&](const char* name) {
        SShareRow row{name, {}, {}, {}, {}, {}};
        row.heartbeat = isolated(server->boundPort(), heartbeat, 8, kShareSamples);
        row.command = isolated(server->boundPort(), command, 36, kShareSamples);
        row.job = isolated(server->boundPort(), jobCommand, 36, kShareSamples);
        row.sliced = isolated(server->boundPort(), sliced, 36, kShareSamples);
        row.udp = isolatedUdp(udp.boundPort(), command, 36, kUdpSamples);
        return row;
    };
    std::vector<SShareRow> shares;
    shares.push_back(bystander("none"));
    {
        const uint64_t refused0 = server->sourceRefusals();
        drain();
        Flood flood([port = server->boundPort()](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            connectionFlood(port, running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SShareRow row = bystander("connections");
        row.floodSent = flood.stop();
        row.floodRefused = server->sourceRefusals() - refused0;
        shares.push_back(row);
    }
    {
        const uint64_t dropped0 = udp.droppedFrames();
        drain();
        Flood flood([port = udp.boundPort(), &jobCommand](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            datagramFlood(port, jobCommand, 1, "127.0.9.2", running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SShareRow row = bystander("datagram jobs");
        row.floodSent = flood.stop();
        row.floodRefused = udp.droppedFrames() - dropped0;
        shares.push_back(row);
    }
    {
        drain();
        Flood flood([port = udp.boundPort(), &firstSlice](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            datagramFlood(port, firstSlice, 200, "127.0.9.3", running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SShareRow row = bystander("first slices");
        row.floodSent = flood.stop();
        shares.push_back(row);
    }
    {
        // Eight addresses, each holding its 32 connections with heartbeats:
        // every place of the table.
        const uint64_t evicted0 = server->evictions();
        drain();
        std::vector<std::unique_ptr<Flood>> floods;
        static const char* const kAddresses[] = {"127.0.10.1", "127.0.10.2", "127.0.10.3", "127.0.10.4",
                                                 "127.0.10.5", "127.0.10.6", "127.0.10.7", "127.0.10.8"};
        for (const char* address : kAddresses) {
            floods.push_back(std::make_unique<Flood>(
                [port = server->boundPort(), address](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
                    connectionFlood(port, running, sent, address);
                }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        SShareRow row = bystander("8 addr conns");
        for (auto& flood : floods) row.floodSent += flood->stop();
        row.floodRefused = server->evictions() - evicted0;  // here: connections evicted for newcomers
        shares.push_back(row);
    }
    {
        const uint64_t dropped0 = udp.droppedFrames();
        drain();
        Flood flood([port = udp.boundPort(), &jobCommand](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            forgedFlood(port, jobCommand, 4096, 1, 30, running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SShareRow row = bystander("4096 forged");
        row.floodSent = flood.stop();
        row.floodRefused = udp.droppedFrames() - dropped0;
        shares.push_back(row);
    }
    {
        drain();
        Flood flood([port = udp.boundPort(), &firstSlice](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            forgedFlood(port, firstSlice, 16, 4, 40, running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SShareRow row = bystander("16 addr slices");
        row.floodSent = flood.stop();
        shares.push_back(row);
    }
    {
        int raw = -1;
        const uint64_t unreal0 = udp.unrealSourceDrops();
        if (sourceZeroSocket(raw)) {
            drain();
            Flood flood([raw, port = udp.boundPort(), &heartbeat](const std::atomic<bool>& running,
                                                                  std::atomic<uint64_t>& sent) {
                sourceZeroFlood(raw, port, heartbeat, running, sent);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            SShareRow row = bystander("source 0.0.0.0");
            row.floodSent = flood.stop();
            row.floodRefused = udp.unrealSourceDrops() - unreal0;  // dropped as unreal sources
            shares.push_back(row);
            close(raw);
        } else {
            SShareRow row{"source 0.0.0.0", {}, {}, {}, {}, {}};
            row.run = false;  // no raw socket here
            shares.push_back(row);
        }
    }
    const SShareRow& idle = shares.front();
    auto over = [](const Result& r, const Result& ref) { return ref.p50Us > 0 ? r.p50Us / ref.p50Us : 0; };
    std::printf("\nshares: a bystander (127.0.0.1, one request at a time, 2 ms apart, %d of each) while another "
                "address floods; p50 round trip as a ratio to the same bystander with no flood (reference), "
                "answered of %d\n",
                kShareSamples, kShareSamples);
    std::printf("udp: the bystander's command over UDP from 127.0.0.1, answered of %d (100 ms counts as lost); "
                "refused: connections refused, datagrams dropped, connections evicted (8 addr conns) or datagrams "
                "dropped as unreal sources (source 0.0.0.0)\n",
                kUdpSamples);
    std::printf("%-16s %10s %10s %10s %10s %10s %10s %10s %10s %10s %10s %12s %12s\n", "flood", "heartbeat", "command",
                "job", "sliced", "udp cmd", "hb ans", "cmd ans", "job ans", "slc ans", "udp ans", "flood sent", "refused");
    for (const SShareRow& row : shares) {
        if (!row.run) {
            std::printf("%-16s not run: no raw socket to send it\n", row.flood);
            continue;
        }
        std::printf("%-16s %10.2f %10.2f %10.2f %10.2f %10.2f %10zu %10zu %10zu %10zu %10zu %12llu %12llu\n", row.flood,
                    over(row.heartbeat, idle.heartbeat), over(row.command, idle.command), over(row.job, idle.job),
                    over(row.sliced, idle.sliced), over(row.udp, idle.udp), row.heartbeat.answered,
                    row.command.answered, row.job.answered, row.sliced.answered, row.udp.answered,
                    static_cast<unsigned long long>(row.floodSent), static_cast<unsigned long long>(row.floodRefused));
    }
    std::printf("idle p50: heartbeat %.1f us, command %.1f us, job %.1f us, sliced %.1f us\n", idle.heartbeat.p50Us,
                idle.command.p50Us, idle.job.p50Us, idle.sliced.p50Us);

    // ---- eviction churn against an established host ----
    // The host connects first and sends a steady run of commands; behind it
    // the table is filled to its bound from addresses of their own, and N
    // addresses churn connections (each newcomer makes room by closing
    // another's). The reference is the same host with neither, in this run.
    std::vector<hostlinkchurn::SChurnRun> churns;
    for (size_t addresses : {size_t{0}, size_t{64}, size_t{1024}}) {
        drain();
        churns.push_back(hostlinkchurn::churnRun(*server, addresses, command, 36, heartbeat, kShareSamples));
    }
    std::printf("\nchurn: an established host (its connection first, a command at a time, 2 ms apart, %d) while the "
                "table is held at its bound (%zu) and N addresses churn connections; answered of %d, p50 as a ratio "
                "to the same host with no churn (reference)\n",
                kShareSamples, CTcpHostServer::kClientLimit, kShareSamples);
    std::printf("%-16s %10s %10s %10s %10s %12s %10s %10s\n", "churn", "answered", "p50 us", "p99 us", "p50/ref",
                "opened", "evicted", "refused");
    const hostlinkchurn::SChurnRun& calm = churns.front();
    for (const hostlinkchurn::SChurnRun& row : churns) {
        const std::string name = row.addresses == 0 ? "none" : std::to_string(row.addresses) + " addr";
        std::printf("%-16s %10zu %10.1f %10.1f %10.2f %12llu %10llu %10llu\n", name.c_str(), row.answered, row.p50Us,
                    row.p99Us, calm.p50Us > 0 ? row.p50Us / calm.p50Us : 0, static_cast<unsigned long long>(row.opened),
                    static_cast<unsigned long long>(row.evicted), static_cast<unsigned long long>(row.refused));
    }

    // ---- a UDP-only host's device search under forged heartbeats ----
    // The host has never held a connection (its own address); the flood is
    // heartbeats from 4,096 forged sources, each new to the service.
    struct SSearchRow {
        const char* flood;
        Result search;
        uint64_t floodSent = 0;
        double floodRate = 0;  // datagrams a second, the paced flood's
    };
    constexpr int kPacedForgedAddresses = 2048;
    constexpr double kPacedForgedPerSecond = 3500;
    std::vector<SSearchRow> searches;
    drain();
    searches.push_back({"none", isolatedUdp(udp.boundPort(), search, 47, kUdpSamples, "127.0.11.1")});
    {
        drain();
        Flood flood([port = udp.boundPort(), &heartbeat](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            forgedFlood(port, heartbeat, 4096, 1, 50, running, sent);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SSearchRow row{"4096 forged hb", isolatedUdp(udp.boundPort(), search, 47, kUdpSamples, "127.0.11.2")};
        row.floodSent = flood.stop();
        searches.push_back(row);
    }
    {
        // Paced: about 3,500 heartbeats a second, from more addresses than
        // the service keeps a ledger entry for at once.
        drain();
        Flood flood([port = udp.boundPort(), &heartbeat](const std::atomic<bool>& running, std::atomic<uint64_t>& sent) {
            forgedFlood(port, heartbeat, kPacedForgedAddresses, 1, 51, running, sent, kPacedForgedPerSecond);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        SSearchRow row{"3500/s forged hb", isolatedUdp(udp.boundPort(), search, 47, kUdpSamples, "127.0.11.3")};
        row.floodSent = flood.stop();
        row.floodRate = static_cast<double>(row.floodSent) /
                        (std::chrono::duration<double>(Clock::now() - t0).count() + 0.2);
        searches.push_back(row);
    }
    std::printf("\nsearch: a host that only speaks UDP (its own address, no connection) sends the device search, "
                "one at a time, 2 ms apart; answered of %d (100 ms counts as lost)\n",
                kUdpSamples);
    std::printf("%-16s %10s %10s %12s %10s\n", "flood", "answered", "p50 us", "flood sent", "sent/s");
    for (const SSearchRow& row : searches) {
        std::printf("%-16s %10zu %10.1f %12llu %10.0f\n", row.flood, row.search.answered, row.search.p50Us,
                    static_cast<unsigned long long>(row.floodSent), row.floodRate);
    }
    std::printf("3500/s forged hb: %d forged addresses, paced\n", kPacedForgedAddresses);
    std::fflush(stdout);

    benchfig::Figures figures("bench_hostlink");
    for (const SHeadline& h : headlines) {
        const std::string with = " with " + std::to_string(h.clients) + (h.clients == 1 ? " client" : " clients");
        char ceiling[96];
        std::snprintf(ceiling, sizeof ceiling, "of the output pacing ceiling (%.0f answers/s)", h.ceiling);
        figures.ratio("command answers/s" + with, h.command.answersPerSec / h.ceiling, ceiling);
        if (h.echo.p50Us > 0)
            figures.ratio("command p50 latency" + with, h.command.p50Us / h.echo.p50Us,
                          "the p50 of a bare libevent echo server (reference)");
    }
    if (lonelyHeartbeat.p50Us > 0)
        figures.ratio("isolated command p50 latency", lonelyCommand.p50Us / lonelyHeartbeat.p50Us,
                      "the isolated heartbeat's p50 (answered by the framing alone)");
    for (size_t i = 1; i < shares.size(); ++i) {
        const SShareRow& row = shares[i];
        if (!row.run) continue;
        const std::string under = std::string(" under a flood of ") + row.flood + " from another address";
        const std::string against = "the same bystander's p50 with no flood (reference)";
        figures.ratio("bystander heartbeat p50" + under, over(row.heartbeat, idle.heartbeat), against);
        figures.ratio("bystander command p50" + under, over(row.command, idle.command), against);
        figures.ratio("bystander job command p50" + under, over(row.job, idle.job), against);
        figures.ratio("bystander sliced command p50" + under, over(row.sliced, idle.sliced), against);
        figures.ratio("bystander UDP command p50" + under, over(row.udp, idle.udp), against);
        figures.ratio("bystander UDP commands answered" + under,
                      idle.udp.answered > 0 ? static_cast<double>(row.udp.answered) / static_cast<double>(idle.udp.answered) : 0,
                      "the same bystander's answered count with no flood (reference)");
    }
    if (searches.front().search.answered > 0) {
        const auto answeredOf = [&](const SSearchRow& row) {
            return static_cast<double>(row.search.answered) / static_cast<double>(searches.front().search.answered);
        };
        figures.ratio("UDP-only device searches answered under forged heartbeats from 4096 addresses",
                      answeredOf(searches[1]), "the same host's answered count with no flood (reference)");
        figures.ratio("UDP-only device searches answered under 3500 forged heartbeats/s from 2048 addresses",
                      answeredOf(searches[2]), "the same host's answered count with no flood (reference)");
    }
    for (size_t i = 1; i < churns.size() && calm.answered > 0; ++i) {
        const hostlinkchurn::SChurnRun& row = churns[i];
        const std::string under = " under eviction churn from " + std::to_string(row.addresses) + " addresses";
        figures.ratio("established host's commands answered" + under,
                      static_cast<double>(row.answered) / static_cast<double>(calm.answered),
                      "the same host's answered count with no churn (reference)");
        figures.ratio("established host's command p50" + under, calm.p50Us > 0 ? row.p50Us / calm.p50Us : 0,
                      "the same host's p50 with no churn (reference)");
    }
    figures.value("output thread CPU while idle", idleCpu, "% of a core", "absolute");
    figures.value("output thread wake-ups while idle", idleWakes, "wake-ups/s", "absolute");
    // ---- reflection: bytes back per byte sent ----
    uint64_t provenAnswered = 0;
    {
        testsupport::HostFrameSpec spec;
        spec.mainType = 0x0079;
        const std::vector<uint8_t> ask = testsupport::buildHostFrame(spec, std::vector<uint8_t>(32, 0));
        const int requests = benchfig::shortRun() ? 20 : 200;
        const SReflection unproven = reflect(udp.boundPort(), "127.0.9.6", ask, requests);
        // The proven host holds a connection the server has taken (its heartbeat answered).
        const int held = connectTo(server->boundPort(), 0, false);
        (void)!send(held, heartbeat.data(), heartbeat.size(), MSG_NOSIGNAL);
        uint8_t echoed[8];
        pollfd p{held, POLLIN, 0};
        if (poll(&p, 1, 5000) > 0) (void)!recv(held, echoed, sizeof(echoed), 0);
        const SReflection proven = reflect(udp.boundPort(), "127.0.0.1", ask, requests);
        close(held);
        provenAnswered = proven.out;
        std::printf("\nreflection: %d datagrams of %zu bytes, each asking for %zu bytes; bytes back per byte sent "
                    "(the bound for an address with no connection: %llu x + %llu bytes)\n",
                    requests, ask.size(), CArmToHostAnswer::fragmentedSize(kReflectedRecord),
                    static_cast<unsigned long long>(CAmplificationLedger::kFactor),
                    static_cast<unsigned long long>(CAmplificationLedger::kAllowance));
        std::printf("%-26s %12s %12s %10s\n", "source", "bytes in", "bytes out", "out/in");
        std::printf("%-26s %12llu %12llu %10.2f\n", "no connection (attacker)", static_cast<unsigned long long>(unproven.in),
                    static_cast<unsigned long long>(unproven.out), unproven.ratio());
        std::printf("%-26s %12llu %12llu %10.2f\n", "holding a connection", static_cast<unsigned long long>(proven.in),
                    static_cast<unsigned long long>(proven.out), proven.ratio());
        figures.ratio("reflected bytes per byte sent, address with no connection", unproven.ratio(),
                      "the bytes the address sent (reference)");
        figures.ratio("answered bytes per byte sent, address holding a connection", proven.ratio(),
                      "the bytes the address sent (reference)");
    }
    std::printf("load average at end: %s\n", loadAverage().c_str());

    udp.stop();
    pool.shutdown();
    g_benchPool = nullptr;
    answers.onSendRaw = nullptr;
    output.stop();
    hostLoop.stop([&server] { server->shutdown(); });
    echoLoop.stop([echo] { evconnlistener_free(echo); });
    // A path that answers nothing with no flood at all means the bench's own
    // wiring is wrong, and every figure set against it would be a zero.
    const bool referencesAnswered = idle.heartbeat.answered > 0 && idle.command.answered > 0 &&
                                    idle.job.answered > 0 && idle.sliced.answered > 0 && idle.udp.answered > 0 &&
                                    calm.answered > 0 && searches.front().search.answered > 0 && provenAnswered > 0;
    if (!referencesAnswered) {
        std::printf("bench_hostlink: a reference path with no flood answered nothing; its figures mean nothing\n");
        return 1;
    }
    return 0;
}
