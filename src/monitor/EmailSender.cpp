#include "monitor/EmailSender.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "monitor/MonitorLog.h"
#include "platform/Platform.h"

namespace {

bool emailHasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool emailRecordIsSafe(const SEmailInfo& info) {
    if (emailHasLineBreak(info.subject) || emailHasLineBreak(info.userName) || emailHasLineBreak(info.senderAddress)) return false;
    for (const auto& [address, name] : info.recipients) {
        if (emailHasLineBreak(address) || emailHasLineBreak(name)) return false;
    }
    return true;
}

}  // namespace

size_t payloadReadCallback(char* buffer, size_t size, size_t nitems, void* payload) {
    if (size == 0 || nitems == 0 || payload == nullptr) return 0;
    auto* state = static_cast<SEmailPayload*>(payload);
    const size_t room = size * nitems;
    if (room / size != nitems) return 0;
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
        curl_global_cleanup();
        monitorlog::write(logging::Level::error, "curl_easy_init failed.");
    }
}

CEmailSender::~CEmailSender() {
    if (m_curl != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
        curl_global_cleanup();
    }
    if (m_connectTo != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_connectTo));
}

std::string CEmailSender::urlOf(const SEmailInfo& info) {
    if (info.useSsl) return "smtps://" + info.smtpServer + ":" + std::to_string(info.port);
    return "smtp://" + info.smtpServer + ":25";
}

bool CEmailSender::sendEmail(const SEmailInfo& info) {
    if (!emailRecordIsSafe(info)) {
        monitorlog::write(logging::Level::error, "sendEmail refused: a line break in a header field");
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
        curl_slist* connectTo = curl_slist_append(nullptr, (std::string("::127.0.0.1:") + devPort).c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
        if (m_connectTo != nullptr) curl_slist_free_all(static_cast<curl_slist*>(m_connectTo));
        m_connectTo = connectTo;
    }
    return true;
}

bool CEmailSender::sendEmailMessage(const SEmailInfo& info) {
    if (m_curl == nullptr) return false;
    if (info.recipients.empty()) return true;
    CURL* curl = static_cast<CURL*>(m_curl);
    for (const auto& [address, name] : info.recipients) {
        SEmailPayload payload;
        payload.text = "From: " + info.userName + " " + info.senderAddress + "\r\n" + "To: " + name + " " + address + "\r\n" +
                       "Subject: " + info.subject + "\r\n" + "\r\n" + info.body + "\r\n";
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
        if (result != CURLE_OK) {
            monitorlog::write(logging::Level::error, "sendEmailMessage %s failed: %s", payload.text.c_str(), curl_easy_strerror(result));
            return false;
        }
        monitorlog::write(logging::Level::info, "sendEmailMessage to:%s success: %s", address.c_str(), curl_easy_strerror(result));
    }
    return true;
}
