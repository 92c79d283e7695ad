// Feeds arbitrary bytes to the tar reader as a plain archive, unpacked into
// a folder of the data root: nothing may appear beside that folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "util/TarGzReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const fs::path box = fs::path(fuzzsupport::dataRoot()) / "tar-box";
    static const fs::path target = box / "in";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(target, ec);
    extractTar(data, size, target.string());
    // Only the target folder may be in the box afterwards.
    for (const auto& entry : fs::directory_iterator(box, ec))
        if (entry.path() != target) std::abort();
    return 0;
}
