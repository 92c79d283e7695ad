#pragma once
// Edits of the running service's simulated chassis ("chassis.json" at the
// top of its data root): the file is replaced in one step, so that the
// simulated FPGA never reads half a file.

#include <cstdio>
#include <fstream>
#include <string>

#include "support/ServiceFixture.h"

namespace testsupport {

inline void writeChassis(const ServiceFixture& service, const std::string& text) {
    const std::string path = service.root().at("/chassis.json");
    const std::string tmp = path + ".new";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), path.c_str());
}

// Sets "valid" of the board named so (false: pulled out); false when the
// board is not in the file.
inline bool setBoardValid(const ServiceFixture& service, const std::string& name, bool valid) {
    std::string text = service.root().readFile("/chassis.json");
    const std::string key = "\"name\": \"" + name + "\"";
    const std::string pulled = key + ", \"valid\": false";
    const size_t existing = text.find(pulled);
    if (existing != std::string::npos) {
        text.replace(existing, pulled.size(), valid ? key : pulled);
    } else {
        const size_t at = text.find(key);
        if (at == std::string::npos) return false;
        text.replace(at, key.size(), valid ? key : pulled);
    }
    writeChassis(service, text);
    return true;
}

}  // namespace testsupport
