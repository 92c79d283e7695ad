#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "monitor/MonitorManager.h"

namespace {

using RouteDocEntry = std::pair<std::string, std::string>;  // method, path

// The routes docs/monitoring-api.md lists: every table row of the form
// "| GET | `/path` | ...".
std::set<RouteDocEntry> routesListedOnThePage(const std::string& text) {
    std::set<RouteDocEntry> listed;
    static const std::regex row(R"(^\|\s*(GET|POST)\s*\|\s*`(/[^`]*)`\s*\|)");
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, row)) listed.emplace(m[1].str(), m[2].str());
    }
    return listed;
}

}  // namespace

// The page is the API's reference for its clients: a route the service
// serves must be on it, and a route it lists must be served.
TEST(MonitorHttpApiPage, ListsEveryRouteTheServiceRegisters) {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TAMRIK_SOURCE_DIR is not set (ctest sets it)";
    const std::string pagePath = std::string(source) + "/docs/monitoring-api.md";
    std::ifstream page(pagePath);
    ASSERT_TRUE(page.good()) << pagePath << " is missing";
    std::stringstream text;
    text << page.rdbuf();
    const std::set<RouteDocEntry> listed = routesListedOnThePage(text.str());

    MonitorManager monitor;
    HttpRouteMap gets;
    HttpRouteMap posts;
    monitor.getHttpGetInterfaces(gets);
    monitor.getHttpPostInterfaces(posts);
    std::set<RouteDocEntry> served;
    for (const auto& [path, handler] : gets) served.emplace("GET", path);
    for (const auto& [path, handler] : posts) served.emplace("POST", path);
    ASSERT_FALSE(served.empty());

    for (const RouteDocEntry& route : served) {
        EXPECT_TRUE(listed.count(route)) << route.first << " " << route.second << " is served but not listed in " << pagePath;
    }
    for (const RouteDocEntry& route : listed) {
        EXPECT_TRUE(served.count(route)) << route.first << " " << route.second << " is listed in " << pagePath
                                         << " but not served";
    }
}
