#pragma once
// The handler type of the HTTP server (the library's plain handler: the
// request, read-only, and the response to fill) and a map of routes, path
// to handler, ordered byte-wise. The library's types are only declared here:
// its header stays in the files that serve or answer requests.

#include <functional>
#include <map>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
using HttpRouteMap = std::map<std::string, HttpHandler>;
