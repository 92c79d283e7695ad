// The README's host client (scripts/host-client.py) against the running
// service: each of its commands answered, a name set and read back, the
// device's state in words, every block listed with its name, a pushed
// change watched; and where nothing answers, one line and a non-zero exit.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/SimulatedChassis.h"
#include "support/HttpClient.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace {

struct SClientRun {
    int status = -1;
    std::string out;  // standard output and error together
};

std::string hostClientPath() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr) {
        ADD_FAILURE() << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
        return {};
    }
    return std::string(source) + "/scripts/host-client.py";
}

SClientRun runHostClient(const std::string& args) {
    const std::string script = hostClientPath();
    if (script.empty()) return {};
    const std::string command = "python3 '" + script + "' " + args + " 2>&1";
    constexpr const char* kReadOutput = "r";
    FILE* pipe = ::popen(command.c_str(), kReadOutput);
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    SClientRun run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// `host-client.py watch` on a process of its own, its output going to a
// file, until stop() interrupts it as a person would.
class SWatch {
public:
    SWatch(int tcpPort, std::string outPath, std::vector<std::string> extra = {}) : m_out(std::move(outPath)) {
        const std::string script = hostClientPath();
        const std::string port = std::to_string(tcpPort);
        std::vector<std::string> text{"python3", script, "--port", port, "watch"};
        text.insert(text.end(), extra.begin(), extra.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : text) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
    }
    ~SWatch() { stop(); }
    std::string text() const {
        std::ifstream in(m_out);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // Interrupted (SIGINT), the client ends with 0.
    int stop() {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, SIGINT);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

}  // namespace

TEST(HostClientService, EveryCommandIsAnsweredByTheRunningService) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // A name set before the start-up's parameter load would be replaced by it.
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const int tcp = service.tcpPort();
    const int udp = service.udpPort();
    ASSERT_GT(tcp, 0);
    ASSERT_GT(udp, 0);
    const std::string at = "--port " + std::to_string(tcp) + " --udp-port " + std::to_string(udp) + " ";

    SClientRun run = runHostClient(at + "search");
    EXPECT_EQ(run.status, 0) << run.out;
    // The name, with the port it was read over (the stored port is 9999;
    // the one given is the service's own).
    EXPECT_NE(run.out.find("name: Processor (block 0x0060 over TCP 127.0.0.1:" + std::to_string(tcp) + ")\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("address: 127.0.0.1 (the answer's br0: address 0.0.0.0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("tcp port: 9999 (the stored network port)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("udp port: " + std::to_string(udp) + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("product type: 0x22\n"), std::string::npos) << run.out;

    run = runHostClient(at + "heartbeat");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(": 99 99 00 08 00 00 00 00\n"), std::string::npos) << run.out;

    run = runHostClient(at + "name");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Processor\n");

    run = runHostClient(at + "set-name 'Wall 3'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Wall 3\n");
    EXPECT_TRUE(service.waitForLog("CHostToArmFrame001100:SSetDeviceName name=Wall 3")) << service.logText();
    run = runHostClient(at + "name");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "Wall 3\n");

    // The block with its header (code 0x0060, length 300), the name at 106.
    run = runHostClient(at + "block 0x0060");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("block 0x0060: 300 bytes (header: length 300,"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n0000  ab ab ab ab 60 00 2c 01"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n0060  00 00 00 00 00 00 00 00 00 00 57 61 6c 6c 20 33\n"), std::string::npos) << run.out;
    EXPECT_EQ(service.stop(), 0);
}

// The device's state in words, from the blocks a host reads, on a chassis
// with every kind of board the simulated chassis reports (docs/simulated-
// chassis.md): the default's main board (with its own input and output
// parts), HDMI input board, net-port output board and preview board, and a
// second input board of the other input type, 0x26; the front panel's slot
// stays empty without its microcontroller. Every board and input type is
// named, rates are in hertz, versions and progress as the device shows them.
TEST(HostClientService, StatusTellsTheDeviceInWords) {
    testsupport::ServiceFixture service;
    nlohmann::json chassis = nlohmann::json::parse(platform::SimulatedChassis::defaultDescription());
    auto& boards = chassis.at("boards");
    boards.insert(boards.begin() + 2, nlohmann::json{{"name", "DP1.2 input"}, {"slot", 18}, {"boardType", 0x26},
                                                     {"chipIdx", 0}, {"fpgaSlot", 0x12}, {"flashStatus", 0x05},
                                                     {"version", {1, 3, 0x40, 0x00, 2, 0, 0, 1}}});
    service.root().writeFile("/chassis.json", chassis.dump(2) + "\n");
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string at = "--timeout 30 --port " + std::to_string(service.tcpPort()) + " ";

    const SClientRun run = runHostClient(at + "status");
    EXPECT_EQ(run.status, 0) << run.out;
    // Ready (reads answered); the start-up's own work may still run.
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^ready: yes \\(start-up work (running|done), progress "
                                                      "[0-9]+\\.[0-9]{2} %\\)\n")))
        << run.out;
    for (const char* line : {"\nname: Processor\n", "boards (0x0062 DB_BoardCnt):\n",
                             "  slot 240 main board           Main (0xF0)                  present\n",
                             "  slot 248 front board          FrontPanel (0xF8)            absent\n",
                             "  slot 192 preview out board    PreViewOut (0xC0)            present\n",
                             "  slot 16  video input board    MixVideoBoardIn (0x18)       present\n",
                             "  slot 17  video input board    HDMIx4In (0x11)              present\n",
                             "  slot 18  video input board    DP1.2_AIn (0x26)             present\n",
                             "  slot 19  video input board    empty                        absent\n",
                             "  slot 24  video output board   10GFiberx4 (0x87)            present\n",
                             "  slot 25  video output board   RJ45x20Netport (0x84)        present\n",
                             "inputs (0x0002 DB_InputBoardVideoSignal):\n",
                             "  slot 16 MixVideoBoardIn (0x18) input 4 (loop-back (0x40)): signal 2048x1080",
                             "  slot 17 HDMIx4In (0x11) input 0 (HDMIx4In (0x11)): signal 1920x1080 at 60.00 Hz\n",
                             "  slot 17 HDMIx4In (0x11) input 2 (HDMIx4In (0x11)): no signal\n",
                             "  group 0 'LED 0': brightness 100.00 %, canvas 3840x2160\n",
                             "  group 1 'LED 1': brightness 100.00 %, canvas 3840x2160\n",
                             "versions (0x00F0 DB_VersionInfo):\n",
                             "  slot 240 Main (0xF0) chip type 3 #0: version 1.60 svn 48206\n",
                             "  slot 17 HDMIx4In (0x11) chip type 1 #0: version 1.1 svn 0\n",
                             "  slot 18 DP1.2_AIn (0x26) chip type 1 #0: version 3.1 svn 0\n",
                             "  slot 25 RJ45x20Netport (0x84) chip type 1 #0: version 1.1 svn 0\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // Nothing left as a bare code or a raw field.
    EXPECT_EQ(run.out.find(" type 0x"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("field"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("progress word"), std::string::npos) << run.out;
    EXPECT_EQ(service.stop(), 0);
}

// While the service starts (it keeps the device's 8 s wait for the FPGA's
// first reports here, as the golden reads do) only block 0x0060 is
// answered: status says the service is not ready yet, and why it cannot
// say more. A loaded machine can take those 8 s between the listening port
// and the client's read; such a try shows nothing about a service that is
// not ready, so the case starts the service again (a few times at most).
TEST(HostClientService, StatusSaysWhenTheServiceIsNotReadyYet) {
    constexpr int kTries = 4;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        testsupport::ServiceFixture service;
        service.setWaitPercent(100);
        ASSERT_TRUE(service.start()) << service.logText();
        ASSERT_TRUE(service.waitForLog("createTcpServer with port: ")) << service.logText();
        const SClientRun run = runHostClient("--timeout 1 --port " + std::to_string(service.tcpPort()) + " status");
        const bool readyMeanwhile = service.logText().find("setDeviceParamReady ready") != std::string::npos;
        if (readyMeanwhile && attempt < kTries) {
            EXPECT_EQ(service.stop(), 0);
            continue;
        }
        EXPECT_FALSE(readyMeanwhile) << "ready before the check in every try";
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out,
                  "ready: no (only block 0x0060 is answered within 1 s; the service may not be ready yet (it logs "
                  "setDeviceParamReady))\nname: Processor\n");
        EXPECT_EQ(service.stop(), 0);
        return;
    }
}

// Every block code with the name the service's own list gives it, one a
// line, with its selector; the output boards' blocks among them.
TEST(HostClientService, BlocksListsEveryCodeWithItsName) {
    const SClientRun run = runHostClient("blocks");
    EXPECT_EQ(run.status, 0) << run.out;
    for (const char* line : {"0x0060  DB_ProcessorBasicInfo", "0x00A0  DB_FobOr5GobInfo",
                             "0x00A1  DB_FobNetportOrNobInfo", "0x00A2  DB_OutputPortArea",
                             "0x00F2  DB_BoardWrongCodeRate Done", "0x10CB  DB_PreviewBoardSourceInfo"}) {
        EXPECT_NE(run.out.find(std::string("\n") + line), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("0x00A0  DB_FobOr5GobInfo                         selector: boards:"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("0x0038  DB_OGName                                selector: output groups:"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("0x0060  DB_ProcessorBasicInfo                    selector: nothing\n"), std::string::npos)
        << run.out;
    // Binds and groups answer only the ids asked for.
    for (const char* line : {"0x007A  DB_InputBinding                          selector: ids:",
                             "0x007B  DB_InputGroup                            selector: ids:"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// A host that registered with 0x0082 is pushed the block a rename changed
// (0x0060 with the new name), put together from its 0x00F8 frames.
TEST(HostClientService, WatchPrintsThePushedBlockOfARename) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    // The start-up's last push carries block 0x0060 too, after its progress
    // steps; a block still waiting for a slow route takes the newest
    // requester, so a rename before it could be sent as caused by object 0.
    ASSERT_TRUE(service.waitForLog("waitUDiskAtStartup: no USB disk at start-up")) << service.logText();
    const int tcp = service.tcpPort();
    SWatch watch(tcp, service.root().at("/watch.txt"));
    ASSERT_TRUE(service.waitForLog("SOpInternalCommunicationObject object=1 ,activeUploadData = 1, "
                                   "bUploadDataFromCurrentObject=1"))
        << service.logText() << watch.text();
    const SClientRun renamed = runHostClient("--port " + std::to_string(tcp) + " set-name 'Wall 7'");
    EXPECT_EQ(renamed.status, 0) << renamed.out;
    // "Wall 7" at block offset 106: the 16-byte line at 0x0060 ends with it.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return watch.text().find("\n0060  00 00 00 00 00 00 00 00 00 00 57 61 6c 6c 20 37\n") != std::string::npos;
    })) << watch.text();
    EXPECT_EQ(watch.stop(), 0) << watch.text();
    const std::string out = watch.text();
    EXPECT_EQ(out.rfind("watching TCP 127.0.0.1:" + std::to_string(tcp) + " (registered as object 1, flags 0x03)\n", 0),
              0u)
        << out;
    EXPECT_NE(out.find(": block 0x0060 DB_ProcessorBasicInfo, 300 bytes (caused by object 255,"), std::string::npos)
        << out;
    EXPECT_EQ(service.stop(), 0);
}

// Nothing answers on the ports: each command says so in one line and fails.
// The ports are held, bound and silent, for the whole case: a port only free
// when picked was taken by a service of a test running beside it, whose
// answer the watch printed.
TEST(HostClientService, NoAnswerIsOneLineAndAFailure) {
    int tcpPort = -1;
    int udpPort = -1;
    const int tcpHeld = testsupport::bindFreePort(SOCK_STREAM, tcpPort);
    const int udpHeld = testsupport::bindFreePort(SOCK_DGRAM, udpPort);
    ASSERT_GE(tcpHeld, 0);
    ASSERT_GE(udpHeld, 0);
    const std::string at =
        "--timeout 0.5 --port " + std::to_string(tcpPort) + " --udp-port " + std::to_string(udpPort) + " ";
    for (const char* command :
         {"search", "heartbeat", "name", "set-name X", "block 0x0060", "status", "watch", "send 0x10B4/01 09 00"}) {
        const SClientRun run = runHostClient(at + command);
        EXPECT_EQ(run.status, 1) << command << ": " << run.out;
        EXPECT_EQ(run.out.rfind("host-client: ", 0), 0u) << command << ": " << run.out;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << command << ": " << run.out;
    }
    ::close(tcpHeld);
    ::close(udpHeld);
}

// A connection taken but never answered (as a service that is still
// starting leaves every read but block 0x0060): the time-out names the
// likely reason and the log line that ends it.
TEST(HostClientService, ATimeOutSaysTheServiceMayNotBeReady) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const SClientRun run = runHostClient("--timeout 0.5 --port " + std::to_string(ntohs(at.sin_port)) + " block 0x0062");
    ::close(listener);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("no answer to the read of block 0x0062 within 0.5 s; the service may not be ready yet (it "
                           "logs setDeviceParamReady)\n"),
              std::string::npos)
        << run.out;
}

// A code the service does not know is never answered, ready or not: the
// client says so rather than blame readiness.
TEST(HostClientService, AReadOfAnUnknownCodeSaysTheCodeIsUnknown) {
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string at = "--timeout 2 --port " + std::to_string(service.tcpPort()) + " ";
    const SClientRun run = runHostClient(at + "block 0x003A");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out, "host-client: block: no answer to the read of block 0x003A: the service knows no block 0x003A "
                       "(host-client.py blocks lists the codes it knows)\n");
    EXPECT_EQ(service.stop(), 0);
}

// `blocks | head`: the reader goes away after one line and the client ends
// quietly, with status 0 and nothing on standard error.
TEST(HostClientService, BlocksIntoAReaderThatStopsEndsCleanly) {
    testsupport::TempDataRoot scratch;
    const std::string err = scratch.at("/err.txt");
    const std::string status = scratch.at("/status.txt");
    const std::string command = "{ python3 '" + hostClientPath() + "' blocks 2>'" + err + "'; echo $? >'" + status +
                                "'; } | head -n 1";
    constexpr const char* kReadOutput = "r";
    FILE* pipe = ::popen(command.c_str(), kReadOutput);
    ASSERT_NE(pipe, nullptr);
    std::string first;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) first.append(buffer, n);
    ::pclose(pipe);
    EXPECT_EQ(first.rfind("0x0001  DB_InputBoardVideoName", 0), 0u) << first;
    EXPECT_EQ(scratch.readFile("/err.txt"), "");
    EXPECT_EQ(scratch.readFile("/status.txt"), "0\n");
}

// `watch` names every pushed block by its own header, the 20-byte start-up
// progress too, and with --block prints only the codes asked for.
TEST(HostClientService, WatchNamesTheStartUpProgressAndFiltersByCode) {
    testsupport::ServiceFixture service;
    service.setWaitPercent(100);  // the start-up's progress goes on for seconds
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("createTcpServer with port: ")) << service.logText();
    const std::string at = "--timeout 30 --port " + std::to_string(service.tcpPort()) + " ";
    // The start-up pushes other blocks too (the receiving-card file list):
    // the progress is among the first few, whichever comes first.
    SClientRun run = runHostClient(at + "watch --count 4");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(": block 0x0080 DB_DeviceStartupProgress, 20 bytes (caused by object "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n0000  ab ab ab ab 80 00 14 00"), std::string::npos) << run.out;

    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    SWatch watch(service.tcpPort(), service.root().at("/watch.txt"), {"--block", "0x0060"});
    // Its own registration: the first watch above logged the same line.
    ASSERT_TRUE(service.waitForLogCount("SOpInternalCommunicationObject object=1 ,activeUploadData = 1", 2))
        << service.logText();
    const SClientRun renamed = runHostClient(at + "set-name 'Wall 9'");
    EXPECT_EQ(renamed.status, 0) << renamed.out;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return watch.text().find("\n0060  00 00 00 00 00 00 00 00 00 00 57 61 6c 6c 20 39\n") != std::string::npos;
    })) << watch.text();
    EXPECT_EQ(watch.stop(), 0);
    const std::string out = watch.text();
    EXPECT_NE(out.find(": block 0x0060 DB_ProcessorBasicInfo, 300 bytes"), std::string::npos) << out;
    // An upload's end only for an upload whose block was printed: the
    // monitoring pushes filtered out end unseen too.
    const std::regex ends("upload ([0-9]+) ends\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), ends); it != std::sregex_iterator(); ++it) {
        EXPECT_NE(out.find("upload " + (*it)[1].str() + ": block 0x0060"), std::string::npos) << out;
    }
    // Only block 0x0060, though the monitoring block 0x0089 came meanwhile.
    size_t blocks = 0;
    for (size_t i = out.find(": block 0x"); i != std::string::npos; i = out.find(": block 0x", i + 1)) {
        ++blocks;
        EXPECT_EQ(out.compare(i, 16, ": block 0x0060 D"), 0) << out;
    }
    EXPECT_GE(blocks, 1u);
    EXPECT_EQ(service.stop(), 0);
}

namespace {

// The `host-client.py send` lines of docs/command-reference.md, each with
// the text of the fenced frame block that follows it.
struct SPageSend {
    std::string args;   // after "send"
    std::string frame;  // the page's block: "send   ..." rows, and "answer ..." rows when shown
};

std::vector<SPageSend> pageSends() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr) return {};
    std::ifstream in(std::string(source) + "/docs/command-reference.md");
    const std::string command = "python3 scripts/host-client.py send ";
    std::vector<SPageSend> sends;
    std::string line;
    bool inFence = false;
    bool plainFence = false;  // "```" alone: a frame block, not a shell one
    bool wanted = false;      // a send line waits for its frame block
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (inFence && plainFence && wanted) wanted = false;
            plainFence = !inFence && line == "```";
            inFence = !inFence;
        } else if (inFence && !plainFence && line.rfind(command, 0) == 0) {
            sends.push_back({line.substr(command.size()), {}});
            wanted = true;
        } else if (inFence && plainFence && wanted) {
            sends.back().frame += line + "\n";
        }
    }
    return sends;
}

}  // namespace

// Every `send` of the command reference, run against the service: the
// client sends the page's frame byte for byte (header, flag bit 2,
// checksum, padded payload), prints it as the page shows it, then the
// answer and its status named, or that none came; the rename took.
TEST(HostClientService, SendSendsThePagesFramesAndNamesTheStatus) {
    const std::vector<SPageSend> sends = pageSends();
    ASSERT_EQ(sends.size(), 5u);
    testsupport::ServiceFixture service;
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();
    const std::string at = "--port " + std::to_string(service.tcpPort()) + " send ";
    for (const SPageSend& send : sends) {
        SCOPED_TRACE(send.args);
        const SClientRun run = runHostClient(at + send.args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.rfind(send.frame, 0), 0u) << "page:\n" << send.frame << "client:\n" << run.out;
        const bool answered = send.frame.find("\nanswer ") != std::string::npos;
        EXPECT_EQ(run.out.find("no immediate answer: "), answered ? std::string::npos : send.frame.size()) << run.out;
        if (answered) {
            EXPECT_NE(run.out.find(": status 10 (invalid), value 0\n"), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(runHostClient("--port " + std::to_string(service.tcpPort()) + " name").out, "Lobby\n");
    EXPECT_EQ(service.stop(), 0);
}
