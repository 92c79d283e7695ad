#pragma once
// The device's property tools and network-interface queries. In development
// mode the property commands are recorded (and the property file under the
// data root stands in for the property service); interface queries are
// read-only and go to the host's kernel, or to the simulated device's files. Thread-safe.

#include <net/if.h>

#include <string>

namespace platform {

// Runs "getprop <name>" through a read pipe and gives what it printed. False
// when the pipe cannot be opened. In development mode the command is
// recorded and the output is the stored value with the line end getprop
// prints (nothing for a missing property).
bool readPropertyCommand(const std::string& name, std::string& output);

// Runs the "setprop <name> <value>" command line through the shell and gives
// the shell's status. In development mode the command is recorded, the value
// stored in the property file, and 0 returned.
int writePropertyCommand(const std::string& commandLine, const std::string& name, const std::string& value);

// An IPv4 datagram socket for interface ioctls; -1 on failure (errno set).
int openInterfaceSocket();
// One SIOCGIF* request for the interface named in req; false with errno set.
// In development mode an interface the simulated device provides (a folder
// under the data root, see SimulatedDevice.h) is answered from its files.
bool queryInterface(int fd, unsigned long request, ifreq& req);
void closeInterfaceSocket(int fd);

}  // namespace platform
