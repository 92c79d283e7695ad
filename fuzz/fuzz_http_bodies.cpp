// Feeds arbitrary request bodies to every POST route of the monitoring API
// that reads JSON (threshold checks, receiving-card queries, health
// settings) and to the health settings' load, as the HTTP server's workers
// and the parameter loader would. The first byte picks the route (one past
// the last is the load), the rest is the body. Every body is either
// answered 200 with JSON or refused with 405 and no body; the health
// document, which persists from input to input, is never saved past its
// bound.
//
// With the first byte's top bit set, the whole request goes through the
// monitoring HTTP server (its request checks, then the route) over a socket
// pair: the second byte picks a Content-Encoding (gzip, deflate, br or
// none), whether the body is coded here first (zlib, or the library's brotli
// coder) or sent as it stands, and how many copies of it are coded (up to
// 2 MiB inflated). A coded request is refused with 415 before its body is
// read; no handler ever sees a coded request or a body over the bound.

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "monitor/HttpApiDevice.h"
#include "monitor/HttpApiHealth.h"
#include "monitor/HttpApiReceiver.h"
#include "monitor/HttpBoundedServer.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "FuzzTarget.h"

namespace {

struct SHttpBodyRoutes {
    MonitorManager* monitor = nullptr;
    HttpApiHealth* health = nullptr;
    HttpApiDevice* device = nullptr;
    HttpApiReceiver* receiver = nullptr;
    std::vector<HttpHandler> posts;  // in path order
    std::vector<std::string> paths;  // the same order
    CBoundedHttpServer* server = nullptr;
};

// Lives for the run, as in the service.
SHttpBodyRoutes& httpBodyRoutes() {
    static SHttpBodyRoutes routes = [] {
        fuzzsupport::dataRoot();
        fuzzsupport::quietLogging();
        SHttpBodyRoutes r;
        r.monitor = new MonitorManager();
        r.health = new HttpApiHealth(r.monitor);
        r.device = new HttpApiDevice(r.monitor);
        r.receiver = new HttpApiReceiver(r.monitor);
        HttpRouteMap merged = r.health->getHttpPostInterfaces();
        for (auto& [path, handler] : r.device->getHttpPostInterfaces()) merged[path] = handler;
        for (auto& [path, handler] : r.receiver->getHttpPostInterfaces()) merged[path] = handler;
        for (auto& [path, handler] : merged) {
            r.posts.push_back(handler);
            r.paths.push_back(path);
        }
        SHttpServerLimits limits;
        limits.requestTimeoutMs = 1000;
        limits.writeTimeoutMs = 100;
        r.server = new CBoundedHttpServer(limits);
        for (auto& [path, handler] : merged) {
            r.server->Post(path, [handler = handler](const httplib::Request& request, httplib::Response& response) {
                if (request.has_header("Content-Encoding") || request.body.size() > IHttpApiBase::kMaxBodyBytes) __builtin_trap();
                handler(request, response);
            });
        }
        // Every saved text is the whole document: none may pass the bound.
        MessageSubscriber<MonitorMessage::tagMonitorParams> saves;
        saves.owner = r.health;
        saves.handler = [](MonitorMessage::tagMonitorParams& message) {
            if (message.params.size() > HttpApiHealth::kMaxDocumentBytes) __builtin_trap();
        };
        r.monitor->bus().subscribe(monitorTopicName(kTopicMonitorInfoSaveParams), saves);
        return r;
    }();
    return routes;
}

// `copies` times the text, coded as the header will name it.
std::string httpCodedBody(const std::string& coding, const std::string& text, size_t copies) {
    std::string plain;
    plain.reserve(text.size() * copies);
    for (size_t i = 0; i < copies; ++i) plain += text;
    std::string out;
    if (coding == "br") {
        httplib::detail::brotli_compressor coder;
        coder.compress(plain.data(), plain.size(), true, [&out](const char* data, size_t size) {
            out.append(data, size);
            return true;
        });
        return out;
    }
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, coding == "gzip" ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
    out.resize(deflateBound(&stream, plain.size()));
    stream.next_in = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Serves the request through the server and returns its answer: the
// request goes as far as the socket takes it at once, then our end closes
// for writing.
std::string httpServeWhole(CBoundedHttpServer& server, const std::string& request) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
    [[maybe_unused]] const ssize_t sent = ::send(ends[0], request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(ends[0], SHUT_WR);
    server.serveNow(ends[1]);  // closes its end
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    return answer;
}

void fuzzThroughServer(SHttpBodyRoutes& routes, const uint8_t* data, size_t size) {
    if (size < 2) return;
    static const char* const kCodings[] = {"gzip", "deflate", "br", ""};
    const std::string& path = routes.paths[(data[0] & 0x7F) % routes.paths.size()];
    const std::string coding = kCodings[data[1] & 3];
    std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    if (!coding.empty() && (data[1] & 4) != 0) {
        const size_t copies = std::min<size_t>(size_t{1} << ((data[1] >> 3) & 15), (2u << 20) / std::max<size_t>(body.size(), 1));
        body = httpCodedBody(coding, body, std::max<size_t>(copies, 1));
    }
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!coding.empty()) request += "Content-Encoding: " + coding + "\r\n";
    if (coding.empty() && (data[1] & 0x80) != 0) {
        // Chunked: the poller frames the body itself before a worker serves it.
        request += "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 255) {
            const std::string piece = body.substr(at, 255);
            char size[8];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            request += std::string(size) + "\r\n" + piece + "\r\n";
        }
        request += "0\r\n\r\n";
    } else {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    const std::string answer = httpServeWhole(*routes.server, request);
    const std::string status = answer.substr(0, 12);
    if (!coding.empty()) {
        if (status != "HTTP/1.1 415") __builtin_trap();
    } else if (status == "HTTP/1.1 200") {
        const size_t bodyAt = answer.find("\r\n\r\n");
        if (bodyAt == std::string::npos || nlohmann::json::parse(answer.substr(bodyAt + 4), nullptr, false).is_discarded()) {
            __builtin_trap();
        }
    } else if (status != "HTTP/1.1 405" && status != "HTTP/1.1 413" && !answer.empty()) {
        __builtin_trap();
    }
}

}  // namespace

TAMRIK_FUZZ_TARGET(http_bodies) {
    SHttpBodyRoutes& routes = httpBodyRoutes();
    if (size == 0) return 0;
    if ((data[0] & 0x80) != 0) {
        fuzzThroughServer(routes, data, size);
        return 0;
    }
    const size_t pick = data[0] % (routes.posts.size() + 1);
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (pick == routes.posts.size()) {
        MonitorMessage::tagMonitorParams message;
        message.isLoad = 1;
        message.params = body;
        routes.health->onMonitorLoadParams(message);
    } else {
        httplib::Request request;
        request.method = "POST";
        request.body = body;
        httplib::Response response;
        routes.posts[pick](request, response);
        if (response.status == 200) {
            if (nlohmann::json::parse(response.body, nullptr, false).is_discarded()) __builtin_trap();
        } else if ((response.status != 405 && response.status != 413) || !response.body.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
