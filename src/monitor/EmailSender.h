#pragma once
// Plain-text mail notices over SMTP through libcurl: one transfer per
// recipient, in ascending address order, stopping at the first failure.
// One easy handle, reused for every call; calls must not overlap.
//
// In development mode "smtp://<server>:25" is connected to
// 127.0.0.1:<TAMRIK_SMTP_PORT> when that variable is set (the URL stays as
// it is), so tests reach a local server without port 25.

#include <cstddef>
#include <map>
#include <string>

struct SEmailInfo {
    std::map<std::string, std::string> recipients;  // address -> display name
    std::string smtpServer;
    int port = 0;  // used only with useSsl
    std::string senderAddress;
    std::string userName;
    std::string password;
    std::string body;
    std::string subject;
    bool useSsl = false;
};

struct SEmailPayload {
    std::string text;
    size_t position = 0;
};

// libcurl's read callback for the message text.
size_t payloadReadCallback(char* buffer, size_t size, size_t nitems, void* payload);

class CEmailSender {
public:
    CEmailSender();
    ~CEmailSender();
    CEmailSender(const CEmailSender&) = delete;
    CEmailSender& operator=(const CEmailSender&) = delete;

    // True when every recipient was sent to (or there was none). A record
    // with a field the mail fields refuse (monitor/MailFields.h: a line
    // break in a header text, brackets, spaces or controls in an address, a
    // port or path in the server, a field over its length, too many
    // recipients) is refused whole: false, nothing sent. The body goes out
    // with CRLF line ends only.
    bool sendEmail(const SEmailInfo& info);
    bool initEmailConnect(const SEmailInfo& info);
    bool sendEmailMessage(const SEmailInfo& info);

    // The URL a record is sent to.
    static std::string urlOf(const SEmailInfo& info);

private:
    void* m_curl = nullptr;
    void* m_connectTo = nullptr;  // the development-mode connect-to list
};
