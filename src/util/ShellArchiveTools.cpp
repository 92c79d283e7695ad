/*
 * Turns the results of the project's archive readers into the exit codes of the shell tools they
 * stand in for, and logs what failed.
 */
#include "util/ShellArchiveTools.h"

#include "platform/Log.h"
#include "util/TarGzReader.h"
#include "util/ZipHelper.h"

int CShellArchiveTools::extractTarGz(const std::string& archive, const std::string& targetDir) {
    STarExtractStats stats;
    // The limits are worked out afresh for each call, as they hold the free space and a deadline.
    const ETarResult r = ::extractTarGz(archive, targetDir, &stats, stagingTarLimits(targetDir));
    if (r == ETarResult::Ok) return 0;
    logging::info("tar stand-in: {} into {} ended with {} ({} refused)", archive, targetDir, tarResultName(r),
                  stats.refused);
    return 2;
}

int CShellArchiveTools::extractZip(const std::string& archive, const std::string& targetDir) {
    CZipHelper zip;
    if (zip.unzipFile(archive, targetDir)) return 0;
    logging::info("unzip stand-in: {} into {} failed ({})", archive, targetDir, zip.lastResult());
    return 1;
}
