/*
 * Wires a private spdlog logger to one UDP sink; built directly, it is not in spdlog's registry,
 * so spdlog::get() cannot find it.
 */
#include "core/logging/DatagramLogger.h"

#include <spdlog/spdlog.h>
#include <spdlog/sinks/udp_sink.h>

CDatagramLogger::CDatagramLogger(const char* name, const char* host, int port) {
    auto sink = std::make_shared<spdlog::sinks::udp_sink_mt>(spdlog::sinks::udp_sink_config(host, port));
    sink->set_level(spdlog::level::info);
    m_logger = std::make_shared<spdlog::logger>(name, sink);
    m_logger->set_level(spdlog::level::info);
}

CDatagramLogger::~CDatagramLogger() = default;
