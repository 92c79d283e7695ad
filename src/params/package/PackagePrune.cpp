// Listing the packages of a directory and pruning the older ones after a
// save: what a prune removes depends on the packages and on the memory it
// is handed, nothing else.

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "params/directory/ParamFileOps.h"
#include "params/package/PackageMemory.h"
#include "params/package/ParamPackage.h"
#include "platform/Log.h"
#include "util/FileUtils.h"

namespace {

// The file layer's names, numbers and syncs.
using Files = COpProcessorParamFile;

}  // namespace

std::vector<parampackage::SPackageName> parampackage::listPackages(CPackageMemory& memory, const std::string& dir) {
    std::vector<SPackageName> out;
    for (const std::string& path : Files::listFiles("zip", "", dir)) {
        uint32_t idx = 0;
        if (Files::parsePackageIdx(path, idx)) {
            out.push_back({path, idx});
            continue;
        }
        // Not one of ours: never loaded, pruned or numbered from. Said once
        // per name, not at every save.
        if (!memory.firstTellOfForeign(path)) continue;
        logging::warn("{}: {} left alone: its index does not fit below {}, it is no parameter package",
                      "listPackages", path, uint64_t{Files::kMaxPackageIdx} + 1);
    }
    return out;
}

int64_t parampackage::highestPackageIdx(CPackageMemory& memory, const std::string& dir) {
    int64_t highest = -1;
    for (const SPackageName& package : listPackages(memory, dir)) highest = std::max<int64_t>(highest, package.idx);
    return highest;
}

void parampackage::removeOldPackages(CPackageMemory& memory, const std::string& dir, const std::string& keep,
                                     const std::string& workDir) {
    const std::vector<std::string> alsoKeep = memory.keptForUnsaved(workDir);
    std::vector<SPackageName> others;
    for (SPackageName& package : listPackages(memory, dir)) {
        if (package.path == keep) continue;
        if (std::find(alsoKeep.begin(), alsoKeep.end(), package.path) != alsoKeep.end()) {
            logging::info("removeOldPackages: {} kept, it holds what did not load from a newer package", package.path);
            continue;
        }
        others.push_back(std::move(package));
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const SPackageName& a, const SPackageName& b) { return a.idx > b.idx; });
    bool fallbackKept = false;
    for (const auto& [path, idx] : others) {
        if (memory.isUnreadable(path)) {
            logging::warn("removeOldPackages: {} kept, it could not be read", path);
            continue;
        }
        std::string why;
        SPackageFault fault;
        if (!fallbackKept && (memory.wasVerified(path) || verifyPackage(path, &why, &fault))) {
            fallbackKept = true;
            continue;
        }
        if (fault.error != 0) {
            // Not known to be bad (an unreadable one neither): it stays, and
            // the next one may be the fallback.
            if (fault.ownRead) memory.rememberUnreadable(path);
            logging::warn("removeOldPackages: {} kept, it cannot be checked now: {}", path, why);
            continue;
        }
        // Every deletion of a package is said, with its reason: a refused
        // one loudly, the ordinary prune behind the fallback at info level.
        const bool refused = !why.empty();
        if (!refused) why = "older than the fallback kept";
        if (!removeFileChecked(path)) {
            logging::warn("removeOldPackages: {} not removed ({}): {}", path, why, Files::errorText(errno));
        } else if (refused) {
            logging::warn("removeOldPackages: {} removed: {}", path, why);
        } else {
            logging::info("removeOldPackages: {} removed: {}", path, why);
        }
    }
    Files::syncDir(dir);
}
