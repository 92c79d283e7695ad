/*
 * Checks a mail record, sets up one libcurl handle for its server and account, then uploads a
 * message to each recipient in turn. The record passes its field checks before any option is set,
 * because its texts are pasted into header lines and SMTP commands. Options stay on the handle
 * between calls, so sendEmailMessage relies on the URL and credentials that initEmailConnect put
 * there before it. libcurl pulls the text out through payloadReadCallback, which keeps its place
 * in an SEmailPayload that lives for one transfer.
 */
#include "monitor/EmailSender.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "monitor/MailFields.h"
#include "monitor/MonitorLog.h"
#include "platform/Platform.h"

namespace {

// The first field of the record the sender would refuse (mailfields), or null.
const char* emailRecordRefusal(const SEmailInfo& info) {
    using mailfields::isValid;
    // The count comes first, so an oversized map is turned down without a walk through its
    // entries. Exactly kMaxRecipients still passes.
    if (info.recipients.size() > mailfields::kMaxRecipients) return "so many recipients";
    for (const auto& [address, name] : info.recipients) {
        if (!isValid(EMailField::Address, address)) return mailfields::nameOf(EMailField::Address);
        if (!isValid(EMailField::Name, name)) return mailfields::nameOf(EMailField::Name);
    }
    // The array holds references into info, so no text is copied for the check.
    const struct {
        EMailField field;
        const std::string& text;
    } fields[] = {{EMailField::Address, info.senderAddress}, {EMailField::Name, info.userName},
                  {EMailField::Password, info.password},     {EMailField::Server, info.smtpServer},
                  {EMailField::Subject, info.subject},       {EMailField::Body, info.body}};
    for (const auto& f : fields) {
        if (!isValid(f.field, f.text)) return mailfields::nameOf(f.field);
    }
    // The port matters only with SSL, as urlOf uses 25 for plain SMTP. The default 0 is therefore
    // accepted without SSL and refused with it.
    if (info.useSsl && (info.port < 1 || info.port > 65535)) return "the port";
    return nullptr;
}

// SMTP ends lines with CRLF only: a bare CR or LF that a lenient server takes
// for a line end could end the data early (a lone "." line) and run what
// follows as commands. With every line end CRLF, libcurl's dot-stuffing
// covers every line.
std::string emailBodyWithCrlf(const std::string& body) {
    std::string out;
    // Leaves one spare byte per 16: a 1600-byte body reserves 1700, enough for 100
    // single-character line ends to grow. More of them only cost a reallocation.
    out.reserve(body.size() + body.size() / 16);
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // A CR takes the LF after it along, so the pair stays one line end: "a\r\nb\rc\n"
            // becomes "a\r\nb\r\nc\r\n". An LF followed by a CR counts as two line ends.
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Each call copies the next piece and moves position on by as much. A text of 100 bytes read with
// room for 64 goes out as 64, then 36, then 0, which libcurl takes as the end of the upload.
size_t payloadReadCallback(char* buffer, size_t size, size_t nitems, void* payload) {
    if (size == 0 || nitems == 0 || payload == nullptr) return 0;
    auto* state = static_cast<SEmailPayload*>(payload);
    const size_t room = size * nitems;
    // The product can wrap around in size_t; dividing it back shows that before it is used as a
    // copy length.
    if (room / size != nitems) return 0;
    // A position at or past the end gives 0, as the unsigned subtraction would otherwise wrap to a
    // huge length.
    const size_t left = state->position < state->text.size() ? state->text.size() - state->position : 0;
    const size_t n = room < left ? room : left;
    if (n > 0) std::memcpy(buffer, state->text.data() + state->position, n);
    state->position += n;
    return n;
}

CEmailSender::CEmailSender() {
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) monitorlog::write(logging::Level::error, "curl_global_init failed.");
    m_curl = curl_easy_init();
    if (m_curl == nullptr) {
        // Balances the global init here, since the destructor skips both clean-ups when there is
        // no handle.
        curl_global_cleanup();
        monitorlog::write(logging::Level::error, "curl_easy_init failed.");
    }
}

CEmailSender::~CEmailSender() {
    if (m_curl != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
        curl_global_cleanup();
    }
    // Freed after the handle, because libcurl keeps a pointer to this list and not a copy.
    if (m_connectTo != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_connectTo));
}

std::string CEmailSender::urlOf(const SEmailInfo& info) {
    if (info.useSsl) return "smtps://" + info.smtpServer + ":" + std::to_string(info.port);
    return "smtp://" + info.smtpServer + ":25";
}

bool CEmailSender::sendEmail(const SEmailInfo& info) {
    if (const char* refusal = emailRecordRefusal(info)) {
        monitorlog::write(logging::Level::error, "sendEmail refused: %s not allowed", refusal);
        return false;
    }
    if (!initEmailConnect(info)) {
        monitorlog::write(logging::Level::error, "initEmailConnect failed!");
        return false;
    }
    if (!sendEmailMessage(info)) {
        monitorlog::write(logging::Level::error, "sendEmail failed!");
        return false;
    }
    return true;
}

bool CEmailSender::initEmailConnect(const SEmailInfo& info) {
    if (m_curl == nullptr) return false;
    CURL* curl = static_cast<CURL*>(m_curl);
    // libcurl copies string options, so this local may go when the method returns.
    const std::string url = urlOf(info);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, info.userName.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, info.password.c_str());
    curl_easy_setopt(curl, CURLOPT_SASL_AUTHZID, "tamrik");
    curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, info.senderAddress.c_str());
    // Development mode: the plain SMTP port goes to a local test server.
    const char* devPort = std::getenv("TAMRIK_SMTP_PORT");
    if (platform::isDevelopmentMode() && devPort != nullptr && !info.useSsl) {
        // An entry reads host, port, connect host, connect port; the two empty fields in front
        // match whatever host and port the URL names.
        curl_slist* connectTo = curl_slist_append(nullptr, (std::string("::127.0.0.1:") + devPort).c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
        // The old list goes only once the handle has the new one, so the handle never points to a
        // freed list.
        if (m_connectTo != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_connectTo));
        m_connectTo = connectTo;
    }
    return true;
}

bool CEmailSender::sendEmailMessage(const SEmailInfo& info) {
    if (m_curl == nullptr) return false;
    if (info.recipients.empty()) return true;
    // Also when called on its own: no refused field reaches a server.
    if (emailRecordRefusal(info) != nullptr) return false;
    CURL* curl = static_cast<CURL*>(m_curl);
    // Converted once, outside the loop, as each recipient gets the same body.
    const std::string body = emailBodyWithCrlf(info.body);
    for (const auto& [address, name] : info.recipients) {
        // A new payload for each recipient starts again at position 0.
        SEmailPayload payload;
        // The empty line after the subject ends the headers; without it the body would be read as
        // more of them.
        payload.text = "From: " + info.userName + " " + info.senderAddress + "\r\n" + "To: " + name + " " + address + "\r\n" +
                       "Subject: " + info.subject + "\r\n" + "\r\n" + body + "\r\n";
        curl_slist* list = curl_slist_append(nullptr, address.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, list);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, payloadReadCallback);
        curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        const CURLcode result = curl_easy_perform(curl);
        // The handle keeps pointers to the list and the payload: clear them
        // before both go.
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(nullptr));
        curl_slist_free_all(list);
        // Looked at only after the clean-up above, so a failure leaks no list. If the second of
        // three recipients fails, the first already has the mail and the third is not tried.
        if (result != CURLE_OK) {
            monitorlog::write(logging::Level::error, "sendEmailMessage %s failed: %s", payload.text.c_str(), curl_easy_strerror(result));
            return false;
        }
        monitorlog::write(logging::Level::info, "sendEmailMessage to:%s success: %s", address.c_str(), curl_easy_strerror(result));
    }
    return true;
}
