#pragma once
// A small SMTP server on 127.0.0.1 for mail tests: it answers one client at a
// time, records every command line and the text of each DATA, may offer AUTH
// LOGIN, and refuses the recipients it is told to (550).

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SmtpTestServer {
public:
    explicit SmtpTestServer(bool offerAuthLogin);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    int port() const { return m_port; }
    void refuseRecipient(const std::string& address);
    std::vector<std::string> commands() const;
    std::vector<std::string> messages() const;
    int connections() const { return m_connections.load(); }

private:
    void serve();
    void session(int fd);

    int m_listenFd = -1;
    int m_port = 0;
    bool m_offerAuth;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    std::set<std::string> m_refused;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_messages;
    std::thread m_thread;
};

}  // namespace testsupport
