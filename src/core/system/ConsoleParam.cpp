#include "core/system/ConsoleParam.h"

#include <CLI/CLI.hpp>

#include <string_view>

void CConsoleParam::process(int argc, const char* const* argv) {
    if (argc < 1 || argv == nullptr) return;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        // Asked before anything binds a port: a user who asks for help gets
        // it, not a running service.
        if (arg == "-h" || arg == "--help") m_outcome = EOutcome::Help;
        if (arg == "-v" || arg == "--version") m_version = true;
    }
    int port = m_port;
    CLI::App app;
    app.set_help_flag();  // "-h" is no option of the parse: it is a parse error, answered above
    // Optional here: a line without a port keeps the default, as a line that
    // does not parse does, and only a line that does not parse is an error.
    app.add_option("port", port);
    bool version = false;  // seen above, whether the rest parses or not
    app.add_flag("-v,--version", version, "show version");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& e) {
        // An extra or unknown argument, or a port that is no number: the
        // port keeps its value, and main refuses the line.
        if (m_outcome == EOutcome::Run) {
            m_outcome = EOutcome::Refused;
            m_refusal = e.what();
        }
        return;
    }
    m_port = port;
}

std::string CConsoleParam::usage(const std::string& program) {
    return "usage: " + program +
           " [UDP-PORT] [-v|--version]\n"
           "  UDP-PORT      the UDP port for hosts (default 9099; the next free one up when taken)\n"
           "  -v, --version prints the version line, then starts the service as without it\n"
           "  -h, --help    this text; the service does not start\n"
           "The TCP port for hosts is 9999 (the next free one up when taken). Development mode:\n"
           "TAMRIK_ROOT names the data root; TAMRIK_WAIT_PERCENT, TAMRIK_HOST_LIVENESS_S and TAMRIK_HTTP_PORT as in\n"
           "the README.\n";
}
