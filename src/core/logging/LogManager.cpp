/*
 * Pairs a UDP server with a logger that sends to the same port number on loopback; arriving
 * datagrams are ignored.
 */
#include "core/logging/LogManager.h"

#include <spdlog/spdlog.h>
#include <spdlog/sinks/udp_sink.h>

const char* const kLogManagerHost = "127.0.0.1";

CLogManager::CLogManager() : CUdpServer(kPort) {
    setName("CLogManager");
    auto sink = std::make_shared<spdlog::sinks::udp_sink_mt>(spdlog::sinks::udp_sink_config(kLogManagerHost, kPort));
    sink->set_level(spdlog::level::info);
    m_logger = std::make_shared<spdlog::logger>("LogManager", sink);
    // Logger and sink filter separately; a line below info stops here, before any formatting.
    m_logger->set_level(spdlog::level::info);
}

CLogManager::~CLogManager() {
    // The receive thread calls our override: stop it before our members go.
    stop();
    m_logger.reset();
}

void CLogManager::udpMessageReceived(const uint8_t*, int, int, const sockaddr_in*) {}
