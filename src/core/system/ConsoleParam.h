#pragma once
// The command line: one positional "port" (the UDP port, 9099 by default)
// and an optional "-v"/"--version" flag, after which main prints the
// version and starts as without it (a start script may pass it). A command line
// that does not parse leaves the default port; nothing is printed here and
// the process never exits here. What the caller does with the command line
// as a whole is `outcome()`: a request for help, which main answers before
// the service binds anything, or a line that did not parse, which main
// logs as it starts on the default port. Main thread only.

#include <string>

class CConsoleParam {
public:
    static constexpr int kDefaultUdpPort = 9099;

    enum class EOutcome { Run, Help, Refused };

    CConsoleParam() = default;
    ~CConsoleParam() = default;

    void process(int argc, const char* const* argv);
    int getPort() const { return m_port; }
    // Run until process() saw "-h"/"--help" (Help) or a line that did not
    // parse (Refused: the port is the default; `refusal()` says why, in one line).
    EOutcome outcome() const { return m_outcome; }
    const std::string& refusal() const { return m_refusal; }
    // "-v"/"--version" was given (also on a line that did not parse).
    bool versionAsked() const { return m_version; }
    // The usage text "--help" prints (program name first).
    static std::string usage(const std::string& program);

private:
    int m_port = kDefaultUdpPort;
    EOutcome m_outcome = EOutcome::Run;
    bool m_version = false;
    std::string m_refusal;
};
