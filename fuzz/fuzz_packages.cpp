// A parameter package as it arrives from a host or sits in the save
// directory: unpacked into a fresh directory (entries that would land outside
// it, or whose data fail their CRC, fail the unpacking) and checked as a load
// checks it (entry names, CRCs in the file names, the profile and its MD5).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "params/package/ParamPackage.h"
#include "util/ZipHelper.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(packages) {
    static const std::string root = (fuzzsupport::quietLogging(), fuzzsupport::dataRoot());
    const std::string package = root + "/package.zip";
    const std::string unpacked = root + "/unpacked";
    const std::string target = unpacked + "/target";
    FILE* file = std::fopen(package.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CZipHelper().unzipFile(package, target);
    std::error_code ec;
    // Nothing may land beside the target directory.
    for (const auto& entry : std::filesystem::directory_iterator(unpacked, ec)) {
        if (entry.path().filename() != "target") std::abort();
    }
    std::filesystem::remove_all(unpacked, ec);
    std::string why;
    parampackage::verifyPackage(package, &why);
    return 0;
}
