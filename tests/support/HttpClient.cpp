#include "support/HttpClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>
#include <vector>

#include "support/HostClient.h"

namespace testsupport {
namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning any other count
// than it handed over would abort the transfer.
size_t httpClientCollectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Runs once per header line. "Content-Type: text/html\r\n" is stored as content-type with
// text/html; a line without a colon, such as the status line or the closing blank one, is skipped.
// A repeated name keeps its last value.
size_t httpClientCollectHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        (*headers)[name] = value;
    }
    return size * count;
}

}  // namespace

HttpReply httpRequest(const std::string& method, int port, const std::string& path, const std::string& body,
                      long timeoutMs) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would not suit several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, httpClientCollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, httpClientCollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    struct curl_slist* headers = nullptr;
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy these bytes, so body must outlive the transfer; the explicit size
        // lets it hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // An empty value removes the header, so libcurl does not hold back a larger body for a 100
        // Continue.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // Without this libcurl would wait for the body that a HEAD answer's Content-Length
        // announces but never sends.
        if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        // Any HTTP status counts, 404 or 500 too; after a failed transfer status stays 0.
        reply.sent = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    } else {
        reply.error = curl_easy_strerror(result);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

std::string rawHttpExchange(int port, const std::string& request, int timeoutMs) {
    HostClient client;
    if (!client.connectTcp(port)) return {};
    client.send(std::vector<uint8_t>(request.begin(), request.end()));
    // Stops at 1 MiB, so a server that keeps the connection open makes this last the whole wait.
    const std::vector<uint8_t> reply = client.read(1 << 20, timeoutMs);
    return std::string(reply.begin(), reply.end());
}

bool trickleHttpHead(int port, int bytes, int gapMs, std::atomic<int>* sent) {
    HostClient client;
    if (!client.connectTcp(port)) return true;
    const std::string head = "POST /monitor/health/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (int i = 0; i < bytes; ++i) {
        // Past the fixed text, each 'a' lengthens the X-Slow value, so the blank line that would
        // end the head never comes.
        const char c = i < static_cast<int>(head.size()) ? head[i] : 'a';
        if (!client.send({static_cast<uint8_t>(c)})) return true;
        if (sent != nullptr) ++*sent;
        // This wait is also the gap. It polls in 50 ms steps, so a gap of 120 takes about 150 ms.
        if (client.waitClosed(gapMs)) return true;
    }
    return false;
}

int bindFreePort(int socketType, int& port) {
    static std::mutex mutex;
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> range(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        {
            // The generator is not thread-safe; the lock covers the draw alone, and bind settles
            // any collision.
            std::lock_guard<std::mutex> lock(mutex);
            port = range(pick);
        }
        const int fd = ::socket(AF_INET, socketType, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

int freePort(int socketType) {
    int port = -1;
    const int fd = bindFreePort(socketType, port);
    if (fd < 0) return -1;
    ::close(fd);
    return port;
}

int freeTcpPort() { return freePort(SOCK_STREAM); }

// Port 0 from the zeroed address lets the kernel choose, and getsockname then tells which; port is
// written on success only.
int listenOnFreeTcpPort(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace testsupport
