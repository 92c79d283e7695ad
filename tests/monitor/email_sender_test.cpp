#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/EmailSender.h"
#include "support/LogCapture.h"
#include "support/SmtpTestServer.h"
#include "support/TempDataRoot.h"

using testsupport::LogCapture;
using testsupport::SmtpTestServer;

namespace emailtest {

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
    EXPECT_EQ(CEmailSender::urlOf(ssl), "smtp://mail.example:25");
    ssl.useSsl = true;
    EXPECT_EQ(CEmailSender::urlOf(ssl), "smtps://mail.example:465");
}

TEST(EmailSender, ThePayloadIsReadInPieces) {
    SEmailPayload payload{std::string(25, 'x'), 20};
    char buffer[16];
    EXPECT_EQ(payloadReadCallback(buffer, 1, 10, &payload), 5u);
    EXPECT_EQ(payloadReadCallback(buffer, 1, 10, &payload), 0u);
    SEmailPayload fresh{"abc", 0};
    EXPECT_EQ(payloadReadCallback(buffer, 0, 10, &fresh), 0u);
    EXPECT_EQ(payloadReadCallback(buffer, 2, 8, &fresh), 3u);
}
