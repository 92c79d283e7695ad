#pragma once
// A UDP endpoint on port 11968 (or the next free one up) that discards what
// it receives, with a second logger ("LogManager", never the default one,
// core/logging/DatagramLogger.h) that sends each message as a datagram to
// 127.0.0.1:11968. Built and started by the application context; its receive
// thread runs until stop() or destruction.

#include <memory>

#include "core/links/UdpServer.h"
#include "core/logging/DatagramLogger.h"

extern const char* const kLogManagerHost;

class CLogManager : public CUdpServer {
public:
    static constexpr int kPort = 11968;

    CLogManager();
    ~CLogManager() override;

    void udpMessageReceived(const uint8_t* data, int length, int sock, const sockaddr_in* from) override;

private:
    std::unique_ptr<CDatagramLogger> m_logger;
};
