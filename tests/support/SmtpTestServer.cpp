/*
 * Runs a small SMTP server on a loopback port, so that a test can send real mail to it and then
 * look at what arrived. The constructor opens the port and starts one thread, which takes
 * connections one after another and answers each as a scripted dialogue. Commands and message
 * texts gather in lists that a mutex guards, since the test reads them while that thread writes.
 * Recipients to refuse take effect from the next RCPT on.
 */
#include "support/SmtpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

bool smtpSendLine(int fd, const std::string& line) {
    const std::string text = line + "\r\n";
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads one CRLF-ended line (without it); false at the end of the stream.
bool smtpReadLine(int fd, std::string& buffer, std::string& line) {
    // Bytes past the line end stay in the buffer for the next call: "NOOP\r\nQU" gives "NOOP" and
    // leaves "QU".
    for (;;) {
        const size_t end = buffer.find("\r\n");
        if (end != std::string::npos) {
            line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // Five silent seconds count as the end of the stream, so a stalled client cannot hold the
        // thread for ever.
        if (::poll(&p, 1, 5000) <= 0) return false;
        char chunk[1024];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

SmtpTestServer::SmtpTestServer(bool offerAuthLogin) : m_offerAuth(offerAuthLogin) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(m_listenFd, 4);
    // Bound with port 0, the socket got its port from the system; it is read back here.
    socklen_t length = sizeof address;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, as the thread uses the listening socket at once.
    m_thread = std::thread([this] { serve(); });
}

SmtpTestServer::~SmtpTestServer() {
    m_stop = true;
    // Joined before the close, because the thread still polls this descriptor. An idle thread sees
    // the stop within 50 ms, one waiting for a client's line only after that wait.
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listenFd);
}

void SmtpTestServer::refuseRecipient(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refused.insert(address);
}

std::vector<std::string> SmtpTestServer::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::string> SmtpTestServer::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

void SmtpTestServer::serve() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        session(fd);
        ::close(fd);
    }
}

void SmtpTestServer::session(int fd) {
    std::string buffer;
    std::string line;
    smtpSendLine(fd, "220 test ESMTP");
    while (!m_stop && smtpReadLine(fd, buffer, line)) {
        {
            // Recorded before the reply, so a client that has its answer finds the command listed.
            // Credentials and message lines are read further down and do not get here.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(line);
        }
        const std::string verb = line.substr(0, line.find(' '));
        if (verb == "EHLO") {
            // The hyphen marks a reply that goes on; the last line has a space instead.
            smtpSendLine(fd, m_offerAuth ? "250-test" : "250 test");
            if (m_offerAuth) smtpSendLine(fd, "250 AUTH LOGIN");
        } else if (verb == "HELO") {
            smtpSendLine(fd, "250 test");
        } else if (verb == "AUTH") {
            // LOGIN: user name, then password, each base64 on its own line.
            if (line.size() <= 11) {
                // "AUTH LOGIN" has 10 characters; a longer line already carries the user name, and
                // only the password is asked for.
                smtpSendLine(fd, "334 VXNlcm5hbWU6");
                if (!smtpReadLine(fd, buffer, line)) return;
            }
            smtpSendLine(fd, "334 UGFzc3dvcmQ6");
            if (!smtpReadLine(fd, buffer, line)) return;
            smtpSendLine(fd, "235 ok");
        } else if (verb == "MAIL") {
            smtpSendLine(fd, "250 ok");
        } else if (verb == "RCPT") {
            bool refused = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The angle brackets make the whole address count: refusing "a@x" leaves "<ba@x>"
                // accepted.
                for (const std::string& address : m_refused) refused = refused || line.find("<" + address + ">") != std::string::npos;
            }
            smtpSendLine(fd, refused ? "550 no such user" : "250 ok");
        } else if (verb == "DATA") {
            smtpSendLine(fd, "354 go on");
            std::string text;
            while (smtpReadLine(fd, buffer, line) && line != ".") text += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_messages.push_back(text);
            }
            smtpSendLine(fd, "250 queued");
        } else if (verb == "QUIT") {
            smtpSendLine(fd, "221 bye");
            return;
        } else if (verb == "RSET" || verb == "NOOP") {
            smtpSendLine(fd, "250 ok");
        } else {
            smtpSendLine(fd, "502 not here");
        }
    }
}

}  // namespace testsupport
