#include "util/ScratchDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Log.h"
#include "util/FileUtils.h"

namespace scratch {

std::string makeDir(const std::string& parent, const std::string& name) {
    createDirectories(parent);
    const std::string pattern = parent + "/" + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr) {
        if (errno == 0) errno = EIO;
        return {};
    }
    return std::string(path.data());
}

void sweep(const std::string& parent, const std::string& name) {
    const std::string prefix = name + ".";
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(parent, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code tec;
        const std::string entry = it->path().filename().string();
        if ((entry == name || entry.rfind(prefix, 0) == 0) && it->is_directory(tec) && !it->is_symlink(tec)) {
            found.push_back(parent + "/" + entry);
        }
    }
    for (const std::string& path : found) {
        logging::info("scratch: removing the leftover {}", path);
        if (!removeDirTree(path)) logging::warn("scratch: the leftover {} could not be removed", path);
    }
}

}  // namespace scratch
