/*
 * Flattens the per-operation counts of the unwired service logs into text, one line per layer and
 * operation, and in development mode replaces the previous run's report file with it.
 */
#include "app/WiringReport.h"

#include <fstream>

#include "platform/Log.h"

#include "platform/Platform.h"
#include "util/Service.h"

std::string unwiredCallReport() {
    std::string report;
    for (const service::CUnwired* log : service::unwiredLogs()) {
        for (const auto& [operation, calls] : log->counts()) {
            report += std::string(log->layer()) + " " + operation + " " + std::to_string(calls) + "\n";
        }
    }
    return report;
}

void writeUnwiredCallReport() {
    if (!platform::isDevelopmentMode()) return;
    const std::string path = platform::resolvePath("/unwired-calls.log");
    // A test report, not a stored file: written in one go, read after exit.
    std::ofstream out(path, std::ios::trunc);
    out << unwiredCallReport();
    out.close();
    // Checked after the close, so a failed final flush is caught as well as a failed open.
    if (!out) logging::error("{}: not written", path);
}
