#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/BlockRead.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

using testsupport::ServiceFixture;

TEST(Service, StartsRunsItsThreadsAndExitsCleanlyOnSigint) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();

    const std::string log = service.logText();
    std::smatch started;
    ASSERT_TRUE(std::regex_search(log, started, std::regex("TamrikService started! thread id (\\d+)")));
    std::smatch entered;
    ASSERT_TRUE(std::regex_search(log, entered, std::regex("main thread enter: (\\d+)")));
    EXPECT_EQ(started[1], entered[1]);  // both on the main thread

    // The host UDP endpoint is on the port given on the command line.
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_EQ(service.udpPort(), service.requestedUdpPort());

    // The pool's threads start on their own while the loop runs: counted
    // once all have named themselves (none more may come).
    const auto poolOf = [](const std::vector<std::string>& names) {
        return std::count(names.begin(), names.end(), "ThreadPool") +
               std::count(names.begin(), names.end(), "CWorkerManager");
    };
    std::vector<std::string> names;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        names = service.threadNames();
        return poolOf(names) >= 12;
    }));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(service.mainThreadName(), "corvad");
    EXPECT_EQ(poolOf(names), 12);
    for (const char* loop : {"CSaveProcessorP", "CActiveUploadDa", "CParamBackUp", "CUdpServer", "CLogManager"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), loop), 1) << loop;
    }

    // Development mode records the scheduling change instead of making it.
    const std::string actions = service.root().readFile("/platform-actions.log");
    EXPECT_NE(actions.find("sched_setscheduler SCHED_FIFO max"), std::string::npos);
    EXPECT_NE(actions.find("pthread_setschedparam SCHED_FIFO 99"), std::string::npos);

    EXPECT_EQ(service.stop(), 0);
    const std::string end = service.logText();
    const size_t caught = end.find("Caught an interrupt signal; exiting cleanly in two seconds.");
    const size_t loopExit = end.find("libevent loop exit:");
    const size_t exited = end.find("TamrikService exited!");
    ASSERT_NE(caught, std::string::npos) << end;
    ASSERT_NE(loopExit, std::string::npos) << end;
    ASSERT_NE(exited, std::string::npos) << end;
    EXPECT_LT(caught, loopExit);
    EXPECT_LT(loopExit, exited);
}

TEST(Service, VersionFlagNeitherPrintsNorStops) {
    ServiceFixture service;
    // "<free port> -v": the flag is accepted and ignored.
    ASSERT_TRUE(service.start({"-v"})) << service.logText();
    ASSERT_TRUE(service.waitForLog("CUdpServer/run bound udp port"));
    EXPECT_EQ(service.udpPort(), service.requestedUdpPort());
    EXPECT_EQ(service.stop(), 0);
    const std::string console = service.root().readFile("/service-stdout.log");
    EXPECT_EQ(console.find("show version"), std::string::npos);  // no usage text
    EXPECT_NE(console.find("TamrikService exited!"), std::string::npos);
}

namespace {

struct SRunToExit {
    int status = -1;  // the exit status, -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Runs the service binary with the arguments in a data root of its own and
// waits for it to exit by itself (killed after the event wait).
SRunToExit runToExit(const testsupport::TempDataRoot& root, const std::vector<std::string>& args) {
    SRunToExit run;
    const char* bin = std::getenv("TAMRIK_SERVICE_BIN");
    if (bin == nullptr || *bin == '\0') return run;
    std::vector<std::string> text{bin};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = root.at("/run-stdout.log");
    const std::string err = root.at("/run-stderr.log");
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // TAMRIK_ROOT comes from the data root object.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) ::_exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(bin, argv.data());
        ::_exit(127);
    }
    int status = 0;
    const bool exited = testsupport::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = root.readFile("/run-stdout.log");
    run.err = root.readFile("/run-stderr.log");
    return run;
}

}  // namespace

// A user who asks for help gets the usage, and the service neither logs,
// binds a port nor writes its data root.
TEST(Service, HelpPrintsTheUsageBeforeAnythingStarts) {
    const std::vector<std::string> lines[] = {{"--help"}, {"-h"}, {"9100", "--help"}, {"--bogus", "-h"}};
    for (const std::vector<std::string>& args : lines) {
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        testsupport::TempDataRoot root;
        const SRunToExit run = runToExit(root, args);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.rfind("usage: ", 0), 0u) << run.out;
        EXPECT_FALSE(std::filesystem::exists(root.at("/data/local/videoProcessor/logs"))) << "nothing logged";
        EXPECT_FALSE(std::filesystem::exists(root.at("/chassis.json"))) << "no simulated device written";
    }
}

// A command line that does not parse starts the device on the default port
// all the same (a wrong start script must not leave the wall dark), and the
// log says what was not understood.
TEST(Service, ACommandLineThatDoesNotParseStartsOnTheDefaultPortWithALine) {
    ServiceFixture service;
    ASSERT_TRUE(service.start({"--bogus"}, false)) << service.logText();
    EXPECT_TRUE(service.waitForLog("command line not understood (")) << service.logText();
    EXPECT_TRUE(service.waitForLog("the UDP port stays 9099")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(service.stop(), 0);
}

// "--version" prints the version line (the main board's program version,
// as hosts read it in block 0x00F0) before anything else, and the service
// then starts as without it: a start script that passes it gets a device.
TEST(Service, VersionPrintsItsLineAndTheServiceStarts) {
    ServiceFixture service;
    ASSERT_TRUE(service.start({"--version"})) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string console = service.logText();
    EXPECT_EQ(console.rfind("TamrikService Version: 1.60 svn: 48206\n", 0), 0u) << console;
    EXPECT_EQ(testsupport::occurrences(console, "TamrikService Version:"), 1u) << console;
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    // The main board's records follow its 32-byte head; the processor's
    // program is chip type 3, index 0.
    const std::vector<uint8_t> versions = testsupport::readBlock(host, 0x00F0, {1, 0, 0, 0, 0xF0, 0, 0xF0, 0});
    int found = 0;
    for (size_t at = 64; at + 32 <= versions.size(); at += 32) {
        if (versions[at] != 3 || versions[at + 1] != 0) continue;
        ++found;
        EXPECT_EQ(versions[at + 7], 1);
        EXPECT_EQ(versions[at + 8], 60);
        EXPECT_EQ(versions[at + 9] | versions[at + 10] << 8, 48206);
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(service.stop(), 0);
}

// A stop signal is taken on the loop's thread only: every other thread,
// the logging library's writer and flusher among them, holds the stop
// signals and the FPGA's interrupt back (a handler run elsewhere raced the loop's teardown, which
// closes the descriptor it writes to). Read from each thread's mask as the
// kernel keeps it.
TEST(Service, OnlyTheLoopsThreadTakesTheStopSignals) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string tasks = "/proc/" + std::to_string(service.pid()) + "/task";
    const uint64_t stops = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    // The FPGA's interrupt, sent to the process, is the loop's too.
    const uint64_t heldElsewhere = stops | (1ull << (SIGIO - 1));
    int others = 0;
    std::error_code listed;
    for (const auto& task : std::filesystem::directory_iterator(tasks, listed)) {
        const std::string tid = task.path().filename().string();
        std::ifstream in(task.path() / "status");
        const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch name;
        std::smatch blocked;
        // A thread that ended since the listing has no status left.
        if (!std::regex_search(status, name, std::regex("Name:\\t([^\\n]*)")) ||
            !std::regex_search(status, blocked, std::regex("SigBlk:\\t([0-9a-f]+)"))) {
            continue;
        }
        const uint64_t mask = std::stoull(blocked[1].str(), nullptr, 16);
        if (tid == std::to_string(service.pid())) {
            EXPECT_EQ(mask & stops, 0u) << "the loop's thread holds a stop signal back";
            continue;
        }
        ++others;
        EXPECT_EQ(mask & heldElsewhere, heldElsewhere)
            << "thread " << name[1] << " (" << tid << ") takes a stop signal or the FPGA's interrupt";
    }
    EXPECT_GT(others, 12);
    EXPECT_EQ(service.stop(), 0);
}

// The log states the process id, so that one of several services on a
// machine is stopped by its own id.
TEST(Service, TheLogStatesTheProcessId) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    EXPECT_TRUE(service.waitForLog("TamrikService process id " + std::to_string(service.pid()) + "\n"))
        << service.logText();
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// A service manager stops the service with SIGTERM and a closed terminal
// sends SIGHUP: each stops it as SIGINT does, and a change still waiting out
// the save's quiet time is written before it exits.
class ServiceStopSignal : public ::testing::TestWithParam<int> {};

std::string deviceNameOf(testsupport::HostClient& host) {
    const std::vector<uint8_t> block = testsupport::readBlock(host, 0x0060);
    if (block.size() < 106 + 64) return "<short block>";
    const std::string field(block.begin() + 106, block.begin() + 106 + 64);
    return field.substr(0, field.find('\0'));
}

}  // namespace

TEST_P(ServiceStopSignal, StopsCleanlyAndKeepsTheChangeItWasSaving) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    const std::string name = "StoppedBySignal";
    std::vector<uint8_t> field(64, 0);
    std::copy(name.begin(), name.end(), field.begin());
    testsupport::HostFrameSpec spec;
    spec.mainType = 0x0011;
    ASSERT_TRUE(host.send(testsupport::buildHostFrame(spec, field)));
    ASSERT_TRUE(service.waitForLog("SSetDeviceName name=" + name)) << service.logText();
    host.close();

    // At once: the save is still waiting out its quiet time.
    EXPECT_EQ(service.stop(30000, GetParam()), 0) << service.logText();
    const std::string end = service.logText();
    EXPECT_NE(end.find("Caught an interrupt signal; exiting cleanly in two seconds."), std::string::npos) << end;
    EXPECT_NE(end.find("TamrikService exited!"), std::string::npos) << end;

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_EQ(deviceNameOf(host), name);
    host.close();
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceStopSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// The line of a host connecting (in the README's events filter) names the
// host's address and port, not only the connection's buffer.
TEST(Service, TheConnectLineNamesThePeer) {
    ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    testsupport::HostClient host;
    ASSERT_TRUE(host.connectTcp(service.tcpPort()));
    EXPECT_TRUE(service.waitForLog(" ip: 127.0.0.1 port: " + std::to_string(host.localPort()) + "\n"))
        << service.logText();
    EXPECT_TRUE(std::regex_search(service.logText(),
                                  std::regex("CLibevent::addTcpClientContext bev addr:0x[0-9a-f]+ ip: 127\\.0\\.0\\.1 "
                                             "port: " + std::to_string(host.localPort()) + "\n")))
        << service.logText();
    EXPECT_EQ(service.stop(), 0);
}
