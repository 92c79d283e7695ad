// The writers' packing: the package of a save batch, of a backup and of an
// export, built through the package functions (params/package) from the
// writer's directory.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/Log.h"

#include "model/state/ImageLibInfo.h"
#include "params/package/PackageMemory.h"
#include "params/package/ParamPackage.h"
#include "params/save/BaseSaveParam.h"
#include "util/ConfinedDir.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/ZipHelper.h"

bool CBaseSaveParam::packDirWithProfile(const std::string& zipPath) {
    const auto writeProfile = [this](const std::string& text, const std::string& path) {
        return writeTextFile(text, path);
    };
    return parampackage::packDirWithProfile(m_saveDirPath, zipPath, writeProfile);
}

std::string CBaseSaveParam::packParamDir(uint32_t saveCount, bool isBackup) {
    if (isBackup) return packBackUpDir();
    const std::string dir = m_packageDir.empty() ? CConfigure().getSaveParamDir() : m_packageDir;
    CConfigure::ensureDir(dir);
    removeStaleTempFiles(dir);
    // A writer handed no memory prunes knowing nothing of earlier loads and
    // saves, as the first save of a process does.
    parampackage::CPackageMemory blank;
    parampackage::CPackageMemory& memory = m_packageMemory != nullptr ? *m_packageMemory : blank;
    const int64_t highest = parampackage::highestPackageIdx(memory, dir);
    const uint64_t index = std::max<uint64_t>(static_cast<uint64_t>(highest + 1), saveCount);
    if (index > kMaxPackageIdx) {
        // No index is left above the packages present: a package named
        // beyond them would be no package of ours, and wrapping would put
        // it below the older ones.
        logging::error("packParamDir: no package index left above {}", highest);
        markFailed(EOVERFLOW);
        return {};
    }

    const std::string tmp = makeTempPath(dir);
    if (!packDirWithProfile(tmp)) {
        markFailed(errno);
        return {};
    }
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "zipAndRename", size);
    if (size < 0 || static_cast<uint64_t>(size) > parampackage::kMaxPackageSize) {
        logging::error("file {} len excced 1.0GByte!", tmp);
        ::unlink(tmp.c_str());
        markFailed(0);
        return {};
    }
    const std::string package = dir + "/" + parampackage::getTimeStampText() + "_idx" + std::to_string(index) + ".zip";
    errno = 0;
    if (!syncFile(tmp) || !renamePath(tmp, package)) {
        const int error = errno;
        logging::error("packParamDir: storing {} failed: {}", package, errorText(error));
        ::unlink(tmp.c_str());
        markFailed(error);
        return {};
    }
    // Renamed: the package is what the next start loads.
    syncDirAfterRename(dir);
    std::string why;
    parampackage::SPackageFault fault;
    if (!verifyPackage(package, &why, &fault)) {
        logging::error("packParamDir: new package {} does not verify: {}", package, why);
        ::unlink(package.c_str());
        syncDir(dir);
        markFailed(fault.error);
        return {};
    }
    memory.rememberVerified(package);
    parampackage::removeOldPackages(memory, dir, package, m_saveDirPath);
    m_lastPackage = package;
    return package;
}

bool CBaseSaveParam::saveImageLibraryZip(const SImageLibExport& imageLib) {
    const std::string dir = makeImageLibDir(m_saveDirPath);
    if (imageLib.packZipState == 1 && !imageLib.zipPath.empty()) {
        // The peer names the file: it is taken only from the library's
        // storage, not through a link, as a regular file with one link that
        // a package can hold.
        CConfinedDir::ERead opened = CConfinedDir::ERead::Failed;
        const int fd =
            openRegularInside(SImageLibInfo::storageDir(), imageLib.zipPath, parampackage::kMaxPackageSize, opened);
        if (fd >= 0) {
            logging::info("save Image Library zip from {} to {}", imageLib.zipPath, dir);
            const bool copied =
                copyOpenFileContents(fd, dir + "/imageLibrary.zip", parampackage::kMaxPackageSize) == ECopyResult_Ok;
            ::close(fd);
            if (copied) return true;
        } else if (opened != CConfinedDir::ERead::Missing) {
            logging::error("save Image Library: {} is not a file of the image library's storage that a package can "
                           "hold, not taken",
                           imageLib.zipPath);
        }
    }
    logging::error("save Image Library failed!");
    return false;
}

std::string CBaseSaveParam::packBackUpDir() {
    saveImageLibraryZip(m_imageLib);
    // Built under a temporary name of its own in the temporary directory;
    // the backup thread copies it into place.
    const std::string tmp = makeTempPath(CConfigure().getTmpDir()) + "-backup.zip";
    const bool zipped = packDirWithProfile(tmp);
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "zipAndRename", size);
    std::string why;
    if (!zipped || size < 0 || static_cast<uint64_t>(size) > parampackage::kMaxPackageSize) {
        if (zipped) logging::error("file {} len excced 1.0GByte!", tmp);
    } else if (!syncFile(tmp) || !parampackage::verifyPackage(tmp, &why)) {
        logging::error("packParamDir: backup package {} does not verify: {}", tmp, why);
    } else {
        m_lastPackage = tmp;
        return tmp;
    }
    ::unlink(tmp.c_str());
    markFailed(0);
    return {};
}

bool CBaseSaveParam::generateExportBackupZipFile(const std::string& fileName, const std::string& dir) {
    const std::string path = dir + "/" + fileName;
    CConfigure::ensureDir(dir);
    const std::string tmp = makeTempPath(dir);
    const bool zipped = packDirWithProfile(tmp);
    logging::info("{} m_saveDirPath {} exportBackupFilePath {}", "generateExportBackupZipFile", m_saveDirPath, path);
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "generateExportBackupZipFile", size);
    if (zipped && size >= 0 && static_cast<uint64_t>(size) <= parampackage::kMaxExportSize && syncFile(tmp) &&
        renamePath(tmp, path)) {
        syncDirAfterRename(dir);
        return true;
    }
    if (zipped && (size < 0 || static_cast<uint64_t>(size) > parampackage::kMaxExportSize)) {
        // The job that took the import/export work releases it when it sees
        // no package: released here, another import could start mid-export.
        logging::error("file {} len excced 1.5GByte!", path);
    } else {
        logging::error("{}: writing {} failed", "generateExportBackupZipFile", path);
    }
    ::unlink(tmp.c_str());
    return false;
}

std::string CBaseSaveParam::generateExportBackupFile(const std::string& packagePath, const std::string& fileName) {
    std::string result;
    CConfigure configure;
    const std::string unpackDir = configure.getBackUpDataTmpDir();
    const std::string exportDir = configure.getExportTmpDir();
    removeDirTree(unpackDir);
    removeDirTree(exportDir);
    logging::info("{} RemoveFolder", "generateExportBackupFile");
    logging::info("srcExportBackUpFilePath {} dealBackupFilePath {}", packagePath, unpackDir);
    const bool safeName = !fileName.empty() && fileName.find('/') == std::string::npos && fileName != "." &&
                          fileName != "..";
    if (!safeName) {
        logging::error("{}: bad export file name", "generateExportBackupFile");
    } else if (packagePath.empty() || !CZipHelper().unzipFile(packagePath, unpackDir)) {
        logging::error("generateExportBackupFile unpackFile Failed");
    } else if (!isDirectory(unpackDir)) {
        logging::error("folder no exit");
    } else {
        // m_saveDirPath is the unpack directory: the library, the profile and
        // the archive are taken from the unpacked package.
        m_saveDirPath = unpackDir;
        if (m_imageLib.asked) saveImageLibraryZip(m_imageLib);
        if (generateExportBackupZipFile(fileName, exportDir)) {
            result = exportDir + "/" + fileName;
            grantReadExecute(result);
            syncFile(result);
        }
        logging::info(" unpackFile {} to {} ", packagePath, unpackDir);
    }
    removeDirTree(unpackDir);
    logging::info("{} end", "generateExportBackupFile");
    return result;
}
