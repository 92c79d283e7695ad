/*
 * Runs the mail sender against a local SMTP server and checks what arrives there. A record's
 * fields are checked first, and one that fails makes sendEmail return false with no connection
 * opened. An accepted record goes out as a separate mail per recipient, with headers built from
 * its fields and the body's line ends made CRLF. The server must be up before SmtpRedirect is
 * made, which needs its port, and the redirect must be in place before a send.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/EmailSender.h"
#include "monitor/MailFields.h"
#include "support/BudgetClock.h"
#include "support/LogCapture.h"
#include "support/SmtpTestServer.h"
#include "support/TempDataRoot.h"

using testsupport::LogCapture;
using testsupport::SmtpTestServer;

namespace emailtest {

// A record the sender accepts, which the tests alter as needed. The recipients are a map keyed by
// address, so b@x, though listed first, comes after a@x. SSL stays at its default, and port 465
// has no effect until it is switched on.
SEmailInfo mailRecord() {
    SEmailInfo info;
    info.smtpServer = "mail.example";
    info.port = 465;
    info.senderAddress = "sender@example";
    info.userName = "user";
    info.password = "secret";
    info.subject = "s";
    info.body = "body";
    info.recipients = {{"b@x", "Bee"}, {"a@x", "Ay"}};
    return info;
}

// The development-mode redirect of port 25 to the test server.
struct SmtpRedirect {
    // The variable belongs to the whole process, so the destructor removes it; left behind, it
    // would point later tests at a server that is gone. The root member is built before the
    // variable is set and goes after it is removed.
    explicit SmtpRedirect(int port) { ::setenv("TAMRIK_SMTP_PORT", std::to_string(port).c_str(), 1); }
    ~SmtpRedirect() { ::unsetenv("TAMRIK_SMTP_PORT"); }
    testsupport::TempDataRoot root;
};

size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace emailtest

using namespace emailtest;

TEST(EmailSender, OneTransferPerRecipientInAddressOrder) {
    for (bool offerAuth : {false, true}) {
        SmtpTestServer server(offerAuth);
        SmtpRedirect redirect(server.port());
        LogCapture log;
        {
            CommManager comm;
            EXPECT_TRUE(comm.sendEmail(mailRecord()));
        }
        const std::vector<std::string> commands = server.commands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front().rfind("EHLO ", 0), 0u);
        // With AUTH offered there is one login for two mails: both transfers share it.
        EXPECT_EQ(countPrefix(commands, "AUTH LOGIN"), offerAuth ? 1u : 0u) << offerAuth;
        EXPECT_EQ(countPrefix(commands, "MAIL FROM:<sender@example>"), 2u);
        std::vector<std::string> rcpts;
        for (const std::string& c : commands) {
            if (c.rfind("RCPT TO:", 0) == 0) rcpts.push_back(c);
        }
        EXPECT_EQ(rcpts, (std::vector<std::string>{"RCPT TO:<a@x>", "RCPT TO:<b@x>"}));
        EXPECT_EQ(server.messages(), (std::vector<std::string>{"From: user sender@example\r\nTo: Ay a@x\r\nSubject: s\r\n\r\nbody\r\n",
                                                               "From: user sender@example\r\nTo: Bee b@x\r\nSubject: s\r\n\r\nbody\r\n"}));
        EXPECT_TRUE(log.contains("sendEmailMessage to:a@x success: No error"));
    }
}

TEST(EmailSender, FailuresRefusalsAndTheUrl) {
    SmtpTestServer server(false);
    SmtpRedirect redirect(server.port());
    LogCapture log;
    // a@x is first in address order, so its refusal ends the send while b@x is still waiting.
    server.refuseRecipient("a@x");
    CEmailSender sender;
    EXPECT_FALSE(sender.sendEmail(mailRecord()));
    EXPECT_EQ(countPrefix(server.commands(), "RCPT TO:"), 1u);  // b@x never tried
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(log.contains("sendEmail failed!"));

    // No recipient: true, no connection.
    const int before = server.connections();
    SEmailInfo none = mailRecord();
    none.recipients.clear();
    EXPECT_TRUE(sender.sendEmail(none));
    EXPECT_EQ(server.connections(), before);

    // Header fields with a line break are refused before any transfer.
    const size_t commandsBefore = server.commands().size();
    // Each bad record spoils one header field: subject, display name, address or login name. A
    // lone CR or LF is enough for a refusal, as fields 1 to 3 show.
    for (int field = 0; field < 4; ++field) {
        SEmailInfo bad = mailRecord();
        bad.recipients = {{"c@x", "C"}};
        if (field == 0) bad.subject = "s\r\nBcc: evil@x";
        if (field == 1) bad.recipients = {{"c@x", "C\nX-Evil: 1"}};
        if (field == 2) bad.recipients = {{"c@x\r", "C"}};
        if (field == 3) bad.userName = "u\n";
        EXPECT_FALSE(sender.sendEmail(bad)) << field;
    }
    EXPECT_EQ(server.commands().size(), commandsBefore);

    SEmailInfo ssl = mailRecord();
    // Without SSL the URL takes port 25 whatever the record says; with it, the record's 465 is
    // used.
    EXPECT_EQ(CEmailSender::urlOf(ssl), "smtp://mail.example:25");
    ssl.useSsl = true;
    EXPECT_EQ(CEmailSender::urlOf(ssl), "smtps://mail.example:465");
}

TEST(EmailSender, ThePayloadIsReadInPieces) {
    // The second member is the position already read. Of 25 bytes 20 are gone, so a request for 1
    // * 10 gets the last 5, and the next one gets 0, which means the end.
    SEmailPayload payload{std::string(25, 'x'), 20};
    char buffer[16];
    EXPECT_EQ(payloadReadCallback(buffer, 1, 10, &payload), 5u);
    EXPECT_EQ(payloadReadCallback(buffer, 1, 10, &payload), 0u);
    SEmailPayload fresh{"abc", 0};
    // A request for zero bytes leaves the text where it is: the next call, with room for 2 * 8 =
    // 16, still gets all 3. The result counts bytes, not items.
    EXPECT_EQ(payloadReadCallback(buffer, 0, 10, &fresh), 0u);
    EXPECT_EQ(payloadReadCallback(buffer, 2, 8, &fresh), 3u);
}

// Fields a LAN client could have stored, as the sender would get them: each
// is refused before anything reaches the server.
TEST(EmailSender, HostileFieldsAreRefusedBeforeAnyTransfer) {
    SmtpTestServer server(false);
    SmtpRedirect redirect(server.port());
    LogCapture log;
    // Every case's refusal line is written: the table is longer than the
    // line's burst.
    testsupport::BudgetClock budgets;
    CEmailSender sender;
    std::map<std::string, std::string> tooMany;
    // The loop runs up to and including kMaxRecipients, so the map ends one over the limit.
    for (size_t i = 0; i <= mailfields::kMaxRecipients; ++i) tooMany["r" + std::to_string(i) + "@x"] = "R";
    // Each entry spoils one thing in an otherwise good record, so that alone can be the cause of
    // the refusal.
    const struct {
        const char* what;
        std::function<void(SEmailInfo&)> edit;
    } hostile[] = {
        {"RCPT parameters in a recipient", [](SEmailInfo& i) { i.recipients = {{"a@x> NOTIFY=SUCCESS ORCPT=rfc822;x", "A"}}; }},
        {"MAIL parameters in the sender", [](SEmailInfo& i) { i.senderAddress = "e@x> SIZE=1"; }},
        {"a bracketed recipient", [](SEmailInfo& i) { i.recipients = {{"<a@x>", "A"}}; }},
        {"a space in an address", [](SEmailInfo& i) { i.recipients = {{"a @x", "A"}}; }},
        {"a control character in an address", [](SEmailInfo& i) { i.senderAddress = std::string("e@x\x01", 4); }},
        {"a 5000-character address", [](SEmailInfo& i) { i.recipients = {{std::string(4998, 'a') + "@x", "A"}}; }},
        {"a port and path in the server", [](SEmailInfo& i) { i.smtpServer = "host:2525/?"; }},
        {"a user part in the server", [](SEmailInfo& i) { i.smtpServer = "u@host"; }},
        {"a line break in the server", [](SEmailInfo& i) { i.smtpServer = "host\r\nX"; }},
        {"a 200 KB subject", [](SEmailInfo& i) { i.subject = std::string(200000, 's'); }},
        {"a line break in the subject", [](SEmailInfo& i) { i.subject = "s\r\nBcc: evil@x"; }},
        {"a line break in the login name", [](SEmailInfo& i) { i.userName = "u\nRCPT TO:<evil@x>"; }},
        {"a line break in a display name", [](SEmailInfo& i) { i.recipients = {{"c@x", "C\rX-Evil: 1"}}; }},
        {"a line break in the password", [](SEmailInfo& i) { i.password = "p\r\nQUIT"; }},
        {"a body over its bound", [](SEmailInfo& i) { i.body = std::string(mailfields::kMaxBodyBytes + 1, 'b'); }},
        {"a NUL in the body", [](SEmailInfo& i) { i.body = std::string("a\0b", 3); }},
        {"too many recipients", [&tooMany](SEmailInfo& i) { i.recipients = tooMany; }},
        {"an SSL port out of range", [](SEmailInfo& i) {
             // The port counts only with SSL, as urlOf shows, so the case has to switch SSL on for
             // 70000, above the highest port 65535, to matter.
             i.useSsl = true;
             i.port = 70000;
         }},
    };
    for (const auto& h : hostile) {
        budgets.refill();
        SEmailInfo info = mailRecord();
        h.edit(info);
        EXPECT_FALSE(sender.sendEmail(info)) << h.what;
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_TRUE(server.commands().empty());
    EXPECT_EQ(log.count("sendEmail refused: "), std::size(hostile));

    // At the bounds: sent as they are.
    SEmailInfo edge = mailRecord();
    // The two characters of @x bring the address to exactly kMaxAddressBytes, which is still
    // accepted.
    const std::string longAddress = std::string(mailfields::kMaxAddressBytes - 2, 'a') + "@x";
    edge.recipients = {{longAddress, "Long\tName"}};
    edge.subject = std::string(mailfields::kMaxSubjectBytes, 's');
    edge.smtpServer = "mail-1.example";
    EXPECT_TRUE(sender.sendEmail(edge));
    const std::vector<std::string> commands = server.commands();
    EXPECT_EQ(countPrefix(commands, "RCPT TO:<" + longAddress + ">"), 1u);
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_NE(server.messages()[0].find("Subject: " + edge.subject + "\r\n"), std::string::npos);
}

// A body with bare line ends goes out with CRLF only, so a "." line in it is
// dot-stuffed and the lines after it stay text, not commands.
TEST(EmailSender, TheBodyGoesOutWithCrlfLineEndsOnly) {
    SmtpTestServer server(false);
    SmtpRedirect redirect(server.port());
    CEmailSender sender;
    // A lone LF and a lone CR both become CRLF, and a CRLF is not doubled. One more CRLF follows
    // the body: a body ending in a line break therefore arrives with two, and one without, such as
    // the second, with one. Leading dots arrive as written.
    const struct {
        std::string body;
        std::string received;
    } bodies[] = {
        {"a\n.\nMAIL FROM:<e@x>\nDATA\n", "a\r\n.\r\nMAIL FROM:<e@x>\r\nDATA\r\n\r\n"},
        {"a\r.\rb", "a\r\n.\r\nb\r\n"},
        {"crlf\r\n.\r\nstays\r\n", "crlf\r\n.\r\nstays\r\n\r\n"},
        {".lead\n..two", ".lead\r\n..two\r\n"},
    };
    size_t sent = 0;
    for (const auto& b : bodies) {
        SEmailInfo info = mailRecord();
        info.recipients = {{"a@x", "Ay"}};
        info.body = b.body;
        EXPECT_TRUE(sender.sendEmail(info));
        ++sent;
        const std::vector<std::string> messages = server.messages();
        ASSERT_EQ(messages.size(), sent);
        EXPECT_EQ(messages.back(), "From: user sender@example\r\nTo: Ay a@x\r\nSubject: s\r\n\r\n" + b.received);
    }
    // One envelope per mail, none from a body.
    EXPECT_EQ(countPrefix(server.commands(), "MAIL FROM:"), sent);
    // The first body holds a MAIL FROM and a DATA line. Had its lone dot ended the mail, both
    // would count as commands, giving 5 instead of 4.
    EXPECT_EQ(countPrefix(server.commands(), "DATA"), sent);
}
