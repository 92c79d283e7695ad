#include "core/system/ConsoleParam.h"

#include <CLI/CLI.hpp>

void CConsoleParam::process(int argc, const char* const* argv) {
    if (argc < 1 || argv == nullptr) return;
    int port = m_port;
    CLI::App app;
    app.set_help_flag();  // "-h" is no option of ours: it is a parse error
    app.add_option("port", port)->required();
    bool version = false;  // accepted and ignored
    app.add_flag("-v,--version", version, "show version");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error&) {
        return;  // the port keeps its value
    }
    m_port = port;
}
