// Feeds arbitrary bytes to the tar reader as a plain archive, unpacked into
// a folder deep in the data root: nothing may appear beside that folder or
// beside any folder above it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FuzzSupport.h"
#include "util/TarGzReader.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(tar_reader) {
    namespace fs = std::filesystem;
    static const fs::path root = fuzzsupport::dataRoot();
    static const fs::path box = root / "tar-box";
    static const fs::path target = box / "a" / "b" / "in";
    static const auto before = [] {
        std::error_code ec;
        fs::create_directories(box);
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(root, ec)) names.push_back(entry.path());
        return names;
    }();
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(target, ec);
    extractTar(data, size, target.string());
    // Each folder from the target up holds only the one below it; the data
    // root only what it held before.
    for (fs::path inner = target; inner != box; inner = inner.parent_path()) {
        for (const auto& entry : fs::directory_iterator(inner.parent_path(), ec))
            if (entry.path() != inner) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (std::find(before.begin(), before.end(), entry.path()) == before.end()) std::abort();
    return 0;
}
