#include "util/ScratchDir.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/Log.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"

namespace scratch {

CRemovedIfThrown::CRemovedIfThrown(const std::string& path) noexcept
    : m_path(path), m_uncaught(std::uncaught_exceptions()) {}

CRemovedIfThrown::~CRemovedIfThrown() {
    if (std::uncaught_exceptions() <= m_uncaught || m_path.empty()) return;
    // Nothing escapes a destructor that runs while an exception unwinds.
    try {
        removeDirTree(m_path);
    } catch (...) {
    }
}

std::string makeDir(const std::string& parent, const std::string& name) {
    createDirectories(parent);
    // The name is filled in place: nothing is allocated once the folder
    // exists, so a failed allocation never leaves one that nobody owns.
    std::string path = parent + "/" + name + ".XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        if (errno == 0) errno = EIO;
        return {};
    }
    return path;
}

void sweep(const std::string& parent, const std::string& name) {
    const std::string prefix = name + ".";
    std::vector<std::string> found;
    for (const SDirEntry& entry : dirEntries(parent)) {
        if ((entry.name == name || entry.name.rfind(prefix, 0) == 0) && entry.type == EDirEntryType::Directory) {
            found.push_back(parent + "/" + entry.name);
        }
    }
    for (const std::string& path : found) {
        logging::info("scratch: removing the leftover {}", path);
        if (!removeDirTree(path)) logging::warn("scratch: the leftover {} could not be removed", path);
    }
}

}  // namespace scratch
