#pragma once
// Network interface set-up: the "persist.net." properties from the device's
// network block, interface bounce, TCP tuning, and interface state queries.
// All calls block their caller (shell commands, sleeps). The state cache is
// guarded by its own mutex (getNetworkStateCacheMutex) for the threads that
// read it.

#include <cstdint>
#include <functional>
#include <map>
#include "platform/Locks.h"
#include <string>

#include "util/NetworkInfo.h"

class INetworkServices;

#pragma pack(push, 1)
struct SNetworkState {
    uint8_t running;       // 1 up and running, 0 up but not running
    uint8_t address[4];    // first dotted number first
    uint8_t netmask[4];
    uint8_t broadcast[4];
    uint8_t mac[6];
};
#pragma pack(pop)
static_assert(sizeof(SNetworkState) == 19, "SNetworkState is 19 bytes");

// Runs a command until it succeeds (exit code 0), at most 1 + max(retry, 0)
// times, 10 ms apart, logging each retry.
bool runShellCommand(const std::string& command, int retry);
// The same retry loop over any runner that returns a system() status.
bool runWithRetry(const std::string& command, int retry, const std::function<int()>& run);

bool getNetworkMacAddress(uint8_t mac[6], const std::string& interfaceName);
bool getNetworkState(SNetworkState& state, const std::string& interfaceName);
std::map<std::string, SNetworkState>& getNetworkStateCache();
platform::Mutex& getNetworkStateCacheMutex();

// Prefix length of a netmask: 32 minus its trailing zero bits (0 for 0.0.0.0).
int netmaskPrefixLength(const uint8_t mask[4]);
void buildNetworkProperties(const SNetworkInfo& info, std::string& mode, std::string& staticInfo);
bool getpropIsExist(const std::string& interfaceName, const SNetworkInfo& info);
void applyNetworkSetting(const SNetworkInfo& info, const std::string& interfaceName);
// The device's network block comes from the services handed (null: the
// unwired default; all zero when there is none).
bool initNetwork(INetworkServices* services, int delay);
bool tuneTcpSysctl();
// A dotted IPv4 address on the loopback network (127.0.0.0/8): a peer on this
// device itself. False for anything that does not parse.
bool isLoopbackAddress(const std::string& address);
