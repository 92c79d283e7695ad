#include "upgrade/StagingDir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "platform/Log.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"

namespace staging {

namespace fs = std::filesystem;

std::string makeStagingDir(const std::string& parent, const std::string& tag) {
    createDirectories(parent);
    // Filled in place: nothing is allocated once the folder exists, so a
    // failed allocation never leaves one that nobody owns.
    std::string name = parent + "/" + kPrefix + tag + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        logging::error("staging: cannot make a folder in {}: {}", parent, std::strerror(errno));
        return {};
    }
    return name;
}

bool replaceTree(const std::string& stagingDir, const std::string& target) {
    if (!isDirectory(target)) {
        std::error_code ec;
        fs::remove(target, ec);  // a file or a dangling link in the tree's place
        if (::rename(stagingDir.c_str(), target.c_str()) != 0) {
            logging::error("staging: cannot rename {} to {}: {}", stagingDir, target, std::strerror(errno));
            return false;
        }
        syncDirectory(getParentPath(target));
        return true;
    }
    std::string old = stagingDir;
    if (::renameat2(AT_FDCWD, stagingDir.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            logging::error("staging: cannot exchange {} and {}: {}", stagingDir, target, std::strerror(errno));
            return false;
        }
        // Without the exchange the old tree steps aside first; a kill in
        // between leaves both under staging names, the old one whole.
        old = makeStagingDir(getParentPath(target), "old");
        if (old.empty() || ::rename(target.c_str(), (old + "/tree").c_str()) != 0 ||
            ::rename(stagingDir.c_str(), target.c_str()) != 0) {
            logging::error("staging: cannot put {} in the place of {}: {}", stagingDir, target, std::strerror(errno));
            if (!old.empty() && !isDirectory(target)) ::rename((old + "/tree").c_str(), target.c_str());
            if (!old.empty()) removeDirTree(old);
            return false;
        }
    }
    removeDirTree(old);
    syncDirectory(getParentPath(target));
    return true;
}

void removeLeftovers(const std::string& parent) {
    for (const SDirEntry& entry : dirEntries(parent)) {
        const std::string& name = entry.name;
        const std::string path = parent + "/" + name;
        const bool stagingFolder = name.rfind(kPrefix, 0) == 0;
        const bool partFile = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
        if (!stagingFolder && !partFile) continue;
        logging::info("staging: removing the leftover {}", path);
        // A removal that fails is logged; what stays is tried again at the next start.
        removePath(path);
    }
}

std::string partName(const std::string& path) { return path + ".part"; }

}  // namespace staging
