// The README's host client (scripts/host-client.py) against the running
// service: each of its commands answered, a name set and read back; and
// where nothing answers, one line and a non-zero exit.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/HttpClient.h"
#include "support/ServiceFixture.h"

namespace {

struct SClientRun {
    int status = -1;
    std::string out;  // standard output and error together
};

SClientRun runHostClient(const std::string& args) {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    if (source == nullptr) {
        ADD_FAILURE() << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
        return {};
    }
    const std::string command = "python3 '" + std::string(source) + "/scripts/host-client.py' " + args + " 2>&1";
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
    EXPECT_NE(run.out.find("name: Processor\n"), std::string::npos) << run.out;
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

// Nothing listens on the ports: each command says so in one line and fails.
TEST(HostClientService, NoAnswerIsOneLineAndAFailure) {
    const std::string at = "--timeout 0.5 --port " + std::to_string(testsupport::freeTcpPort()) + " --udp-port " +
                           std::to_string(testsupport::ServiceFixture::freeUdpPort()) + " ";
    for (const char* command : {"search", "heartbeat", "name", "set-name X", "block 0x0060"}) {
        const SClientRun run = runHostClient(at + command);
        EXPECT_EQ(run.status, 1) << command << ": " << run.out;
        EXPECT_EQ(run.out.rfind("host-client: ", 0), 0u) << command << ": " << run.out;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << command << ": " << run.out;
    }
}
