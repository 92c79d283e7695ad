#include "core/links/LogManager.h"

const char* const kLogManagerHost = "127.0.0.1";

CLogManager::CLogManager()
    : CUdpServer(kPort), m_logger(std::make_unique<CDatagramLogger>("LogManager", kLogManagerHost, kPort)) {
    setName("CLogManager");
}

CLogManager::~CLogManager() {
    // The receive thread calls our override: stop it before our members go.
    stop();
    m_logger.reset();
}

void CLogManager::udpMessageReceived(const uint8_t*, int, int, const sockaddr_in*) {}
