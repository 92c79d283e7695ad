/*
 * Exercises raw Ethernet sending and receiving through CRawSocketManager and the CommManager in
 * front of it. The first test needs no network: it checks the results of sending and adding for an
 * interface that does not exist. The second runs twice, first as a parent that starts this same
 * binary in a private namespace, then as the child that builds the veth pair. In the child, a
 * receive thread fills a mutex-guarded list while the test thread sends and polls that list.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/RawSocketManager.h"

namespace rawsockettest {

// A frame of the local experimental EtherType, broadcast, of that length.
std::vector<uint8_t> rawFrame(size_t length, uint8_t mark) {
    // The mark fills everything first, so the source address bytes 6 to 11 carry it too, and byte
    // 14 is the first payload byte holding it. The length must be at least 14 for the writes
    // below.
    std::vector<uint8_t> frame(length, mark);
    for (int i = 0; i < 6; ++i) frame[static_cast<size_t>(i)] = 0xff;
    frame[12] = 0x88;
    frame[13] = 0xb5;
    return frame;
}

struct RawSeen {
    std::string ifname;
    int length = 0;
    uint8_t mark = 0;
};

}  // namespace rawsockettest

using namespace rawsockettest;

TEST(RawSocket, UnknownOrUnopenedInterfacesSendNothing) {
    CRawSocketManager manager;
    const std::vector<uint8_t> frame = rawFrame(64, 1);
    EXPECT_FALSE(manager.send("nosuch0", frame.data(), 64));
    EXPECT_TRUE(manager.addInterface("nosuch0", nullptr));  // kept, though it could not open
    EXPECT_FALSE(manager.addInterface("nosuch0", nullptr));
    EXPECT_FALSE(manager.send("nosuch0", frame.data(), 64));
    CommManager comm;
    EXPECT_FALSE(comm.sendRawData("nosuch0", frame.data(), 64));  // no manager yet
}

// Runs in a private user and network namespace (re-executed under
// "unshare -rn"): a veth pair carries frames from one end to the other.
TEST(RawSocket, FramesCrossAVethPairInAPrivateNamespace) {
    // The variable is set only on the command line built below, so the child skips this branch and
    // cannot start itself again.
    if (std::getenv("TAMRIK_RAW_NS_CHILD") == nullptr) {
        const std::string probe = "command -v ip >/dev/null 2>&1 && unshare -rn true >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "no user namespaces (or no ip tool) here: the veth test cannot run";
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        const std::string command = "TAMRIK_RAW_NS_CHILD=1 unshare -rn '" + std::string(self, static_cast<size_t>(length)) +
                                    "' --gtest_filter=RawSocket.FramesCrossAVethPairInAPrivateNamespace 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the namespace run failed: " << status;
        return;
    }
    // The raised MTU lets the 4000-byte frame leave; the usual Ethernet 1500 would refuse it.
    ASSERT_EQ(std::system("ip link add rawa type veth peer name rawb && ip link set rawa mtu 9000 && ip link set rawb mtu 9000 && "
                          "ip link set rawa up && ip link set rawb up"),
              0);
    std::mutex mutex;
    std::vector<RawSeen> seen;
    auto record = [&](const SRawPacket& packet) {
        // Drops other traffic on the link, and the length check keeps the read of byte 14 in
        // bounds.
        if (packet.length < 15 || packet.data[12] != 0x88 || packet.data[13] != 0xb5) return;
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({packet.ifname, packet.length, packet.data[14]});
    };
    CommManager comm;
    comm.addRawInterface("rawa", record);
    comm.addRawInterface("rawb", record);
    CRawSocketManager* manager = comm.rawSocketManager();
    ASSERT_NE(manager, nullptr);
    // Until the join only EXPECT is used, as an ASSERT would return and destroy a joinable thread,
    // which terminates the process.
    std::thread loop([manager] { manager->run(true); });
    const std::vector<uint8_t> small = rawFrame(64, 7);
    const std::vector<uint8_t> big = rawFrame(4000, 9);
    EXPECT_TRUE(comm.sendRawData("rawa", small.data(), 64));
    EXPECT_TRUE(comm.sendRawData("rawa", big.data(), 4000));
    EXPECT_FALSE(comm.sendRawData("rawz", small.data(), 64));
    bool arrived = false;
    // Polls for at most about 2 seconds (400 times 5 ms).
    for (int i = 0; i < 400 && !arrived; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> lock(mutex);
        int atB = 0;
        for (const RawSeen& s : seen) atB += s.ifname == "rawb" ? 1 : 0;
        arrived = atB >= 2;
    }
    manager->stop();
    loop.join();
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<int, int>> atB;
    for (const RawSeen& s : seen) {
        if (s.ifname == "rawb") atB.push_back({s.length, s.mark});
    }
    // The small frame arrives whole; the 4000-byte one is reported as 3456 bytes, its mark intact.
    EXPECT_EQ(atB, (std::vector<std::pair<int, int>>{{64, 7}, {3456, 9}}));
}
