#pragma once
// A logger of its own (never the default one) that sends each message of
// info level and above as a datagram to host:port; the log's library stays
// behind this header. Made and dropped by its owner's thread.

#include <memory>

namespace spdlog {
class logger;
}

class CDatagramLogger {
public:
    CDatagramLogger(const char* name, const char* host, int port);
    ~CDatagramLogger();
    CDatagramLogger(const CDatagramLogger&) = delete;
    CDatagramLogger& operator=(const CDatagramLogger&) = delete;

private:
    std::shared_ptr<spdlog::logger> m_logger;
};
