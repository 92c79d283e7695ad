#pragma once
// The command line: one positional "port" (the UDP port, 9099 by default)
// and an optional "-v"/"--version" flag that does nothing. A command line
// that does not parse leaves the default; nothing is printed and the process
// never exits here. Main thread only.

class CConsoleParam {
public:
    static constexpr int kDefaultUdpPort = 9099;

    CConsoleParam() = default;
    ~CConsoleParam() = default;

    void process(int argc, const char* const* argv);
    int getPort() const { return m_port; }

private:
    int m_port = kDefaultUdpPort;
};
