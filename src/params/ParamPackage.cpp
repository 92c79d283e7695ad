// Parameter packages: the profile, the zip of a parameter directory in the
// persistent save directory, its verification and the pruning of older ones.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/BaseSaveParam.h"
#include "params/StoreSmallParams.h"
#include "util/Configure.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"
#include "util/Md5.h"
#include "util/ZipHelper.h"
#include "util/ZipReader.h"

namespace {

// Lets a check give its reason and its false result in one statement; why may be null when only
// the verdict matters.
bool fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// Closes the archive on each of the early returns of verifyPackage.
struct ReaderCloser {
    void operator()(SZipHandle* h) const {
        if (h != nullptr) zipReaderClose(h);
    }
};

// The length test comes first because the subtraction would wrap for a tail longer than s.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Local time with hyphens in place of colons. The text is 19 characters, so with its terminator it
// fills the 20-byte buffer exactly; a longer format needs a larger buffer.
std::string CBaseSaveParam::getTimeStampText() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char buffer[20] = {};
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H-%M-%S", &local);
    return buffer;
}

// Stores the profile under a name that carries the digest of the directory and the CRC of its own
// bytes, the two values verifyPackage reads back. Earlier profiles go first because a package must
// hold exactly one. Call it after the last change to the directory: a file added or altered later
// no longer fits the digest.
bool CBaseSaveParam::writeProfile() {
    nlohmann::json doc;
    CStoreProfile().storeParam(doc);
    const std::string bytes = dumpParamJson(doc);
    removeProfileFiles(m_saveDirPath);
    CCrc32 crc;
    const uint32_t crcValue = crc.update(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    // The digest covers the profile too, at the place its final name sorts to.
    const std::string md5 = getDirMd5(m_saveDirPath, "profile_md5", &bytes);
    const std::string path = getProfilePath(m_saveDirPath) + "_md5" + md5 + "_crc" + std::to_string(crcValue) + ".json";
    return writeTextFile(bytes, path);
}

// Gives -1 for a directory without packages, so that in packParamDir even a save count of 0 is
// above it.
int64_t CBaseSaveParam::highestPackageIdx(const std::string& dir) {
    int64_t highest = -1;
    for (const std::string& path : listFiles("zip", "", dir)) {
        highest = std::max<int64_t>(highest, parseFileIdx(path));
    }
    return highest;
}

// Returns the path of the stored package, or an empty string with m_failed set. The zip grows
// under a temporary name and gets its package name only when complete, and older packages are
// touched only after the new one has been read back successfully.
std::string CBaseSaveParam::packParamDir(uint32_t saveCount, bool isBackup) {
    if (isBackup) return packBackUpDir();
    if (!writeProfile()) {
        m_failed = true;
        return {};
    }
    const std::string dir = m_packageDir.empty() ? CConfigure().getSaveParamDir() : m_packageDir;
    CConfigure::ensureDir(dir);
    removeStaleTempFiles(dir);
    const int64_t highest = highestPackageIdx(dir);
    // Keeps the index above that of every package present, even when the save count has fallen
    // behind: highest 7 with count 5 gives 8, highest 7 with count 9 gives 9, and an empty
    // directory gives the count itself.
    const uint32_t index = highest >= static_cast<int64_t>(saveCount) ? static_cast<uint32_t>(highest + 1) : saveCount;

    const std::string tmp = makeTempPath(dir);
    CZipHelper zip;
    if (!zip.zipDir(m_saveDirPath, tmp)) {
        logging::error("zipAndRename: packing {} failed ({})", m_saveDirPath, zip.lastResult());
        ::unlink(tmp.c_str());
        m_failed = true;
        return {};
    }
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "zipAndRename", size);
    if (size < 0 || static_cast<uint64_t>(size) > kMaxPackageSize) {
        logging::error("file {} len excced 1.0GByte!", tmp);
        ::unlink(tmp.c_str());
        m_failed = true;
        return {};
    }
    const std::string package = dir + "/" + getTimeStampText() + "_idx" + std::to_string(index) + ".zip";
    // The order matters on power loss: the data is flushed before the final name points to it, and
    // the directory after the rename so that the name itself lasts. The first step that fails
    // skips the rest.
    if (!syncFile(tmp) || !renamePath(tmp, package) || !syncDir(dir)) {
        logging::error("packParamDir: storing {} failed", package);
        ::unlink(tmp.c_str());
        m_failed = true;
        return {};
    }
    std::string why;
    // The package is read back before the pruning below, since pruning may delete the packages
    // that a bad new one would have to be replaced by.
    if (!verifyPackage(package, &why)) {
        logging::error("packParamDir: new package {} does not verify: {}", package, why);
        ::unlink(package.c_str());
        syncDir(dir);
        m_failed = true;
        return {};
    }
    removeOldPackages(dir, package);
    m_lastPackage = package;
    return package;
}

// Keeps two packages at most: keep, and the newest other one that verifies. With keep at index 9
// and others at 8, 7 and 6, where 8 is damaged, 7 stays and 8 and 6 go. The paths are compared as
// text, so keep must be spelled the way listFiles returns it.
void CBaseSaveParam::removeOldPackages(const std::string& dir, const std::string& keep) {
    std::vector<std::string> others;
    for (const std::string& path : listFiles("zip", "", dir)) {
        if (path != keep) others.push_back(path);
    }
    std::stable_sort(others.begin(), others.end(), [](const std::string& a, const std::string& b) {
        return parseFileIdx(a) > parseFileIdx(b);
    });
    bool fallbackKept = false;
    for (const std::string& path : others) {
        std::string why;
        // Once a fallback is found the costly check is skipped, and why stays empty; the warning
        // below is therefore logged just for packages that failed to verify.
        if (!fallbackKept && verifyPackage(path, &why)) {
            fallbackKept = true;
            continue;
        }
        if (!why.empty()) logging::warn("removeOldPackages: {} removed: {}", path, why);
        removeRegularFile(path);
    }
    syncDir(dir);
}

// Checks an archive without unpacking it to disk: each file must extract, each JSON file outside
// iJetty/ must match the CRC in its name, and the contents together must match the digest in the
// name of the single profile. On failure why, if given, receives the first reason found.
bool CBaseSaveParam::verifyPackage(const std::string& path, std::string* why) {
    std::unique_ptr<SZipHandle, ReaderCloser> zip(zipReaderOpen(path.c_str(), nullptr));
    if (!zip) return fail(why, "not a readable zip archive");
    SZipEntry entry{};
    // Index -1 asks for the archive as a whole; entry.index then holds the number of entries.
    if (zipReaderGetEntry(zip.get(), -1, &entry) != EZipResult_Ok) return fail(why, "no entry list");
    const int count = entry.index;
    std::vector<std::pair<std::string, int>> files;
    for (int i = 0; i < count; ++i) {
        if (zipReaderGetEntry(zip.get(), i, &entry) != EZipResult_Ok) return fail(why, "unreadable entry");
        const std::string name = entry.name;
        if (entry.bUnsafeName || name.empty()) return fail(why, "unsafe entry name");
        // Directories have no content to add to the digest.
        if (endsWith(name, "/") || S_ISDIR(entry.attr)) continue;
        files.emplace_back(name, i);
    }
    // The digest depends on the order of the files, so they are hashed sorted by name and not in
    // the order the archive happens to list them.
    std::sort(files.begin(), files.end());
    CMd5 md5;
    std::string profileMd5;
    int profiles = 0;
    for (const auto& [name, index] : files) {
        std::string content;
        if (zipReaderExtractToMemory(zip.get(), index, content, kMaxPackageSize) != EZipResult_Ok) {
            return fail(why, "entry " + name + " does not extract");
        }
        // Hashed before the checks that skip a file, so web data and files other than JSON count
        // in the digest too. Names are not hashed, which is what allows the digest to stand in the
        // profile's own name.
        md5.update(content.data(), static_cast<uint32_t>(content.size()));
        // For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name
        // is tested.
        if (isTempName(name.substr(name.rfind('/') + 1))) return fail(why, "temporary file " + name);
        // The web data of a backup is the script's own: no names of ours.
        if (!endsWith(name, ".json") || name.rfind("iJetty/", 0) == 0) continue;
        CCrc32 crc;
        if (parseFileCrc(name) != crc.update(content.data(), static_cast<uint32_t>(content.size()), true)) {
            return fail(why, "CRC in the name of " + name + " does not match");
        }
        // A profile counts only at the top level; a file of such a name in a subdirectory gets the
        // CRC check alone.
        if (name.find('/') == std::string::npos && name.find("profile") != std::string::npos) {
            ++profiles;
            // With exceptions turned off, malformed JSON comes back as a discarded value, which
            // the next line tests.
            nlohmann::json doc = nlohmann::json::parse(content, nullptr, false);
            if (doc.is_discarded() || !CStoreProfile().loadParam(doc)) return fail(why, "profile check failed");
            profileMd5 = parseFileMd5(name);
        }
    }
    if (profiles != 1) return fail(why, "expected one profile, found " + std::to_string(profiles));
    if (md5.toHexString() != profileMd5) return fail(why, "directory MD5 does not match the profile");
    return true;
}

// Copies the exported library into the save directory. Both callers carry on after false, so a
// library that is not ready leaves the backup without it and does not stop the backup.
bool CBaseSaveParam::saveImageLibraryZip(const SImageLibExport& imageLib) {
    const std::string dir = makeImageLibDir(m_saveDirPath);
    if (imageLib.packZipState == 1 && !imageLib.zipPath.empty() && isRegularFile(imageLib.zipPath)) {
        logging::info("save Image Library zip from {} to {}", imageLib.zipPath, dir);
        if (copyFile(imageLib.zipPath, dir + "/imageLibrary.zip")) return true;
    }
    logging::error("save Image Library failed!");
    return false;
}

// The backup form of packParamDir: it uses no index and prunes nothing. The library is copied
// before writeProfile because the profile's digest has to cover it.
std::string CBaseSaveParam::packBackUpDir() {
    saveImageLibraryZip(m_imageLib);
    if (!writeProfile()) {
        m_failed = true;
        return {};
    }
    // Built under a temporary name of its own in the temporary directory;
    // the backup thread copies it into place.
    const std::string tmp = makeTempPath(CConfigure().getTmpDir()) + "-backup.zip";
    CZipHelper zip;
    const bool zipped = zip.zipDir(m_saveDirPath, tmp);
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "zipAndRename", size);
    std::string why;
    if (!zipped || size < 0 || static_cast<uint64_t>(size) > kMaxPackageSize) {
        if (zipped) logging::error("file {} len excced 1.0GByte!", tmp);
        else logging::error("zipAndRename: packing {} failed", tmp);
    } else if (!syncFile(tmp) || !verifyPackage(tmp, &why)) {
        logging::error("packParamDir: backup package {} does not verify: {}", tmp, why);
    } else {
        // The file stays in the temporary directory on success; on the other paths it is deleted
        // below.
        m_lastPackage = tmp;
        return tmp;
    }
    ::unlink(tmp.c_str());
    m_failed = true;
    return {};
}

// Zips the save directory into dir under the given name. It has a size limit of its own,
// kMaxExportSize, and does not read the archive back.
bool CBaseSaveParam::generateExportBackupZipFile(const std::string& fileName, const std::string& dir) {
    if (!writeProfile()) return false;
    const std::string path = dir + "/" + fileName;
    CConfigure::ensureDir(dir);
    const std::string tmp = makeTempPath(dir);
    CZipHelper zip;
    const bool zipped = zip.zipDir(m_saveDirPath, tmp);
    logging::info("{} m_saveDirPath {} exportBackupFilePath {}", "generateExportBackupZipFile", m_saveDirPath, path);
    const int64_t size = getFileSize(tmp);
    logging::info("{} fileLen {}", "generateExportBackupZipFile", size);
    if (zipped && size >= 0 && static_cast<uint64_t>(size) <= kMaxExportSize && syncFile(tmp) &&
        renamePath(tmp, path) && syncDir(dir)) {
        return true;
    }
    if (zipped && (size < 0 || static_cast<uint64_t>(size) > kMaxExportSize)) {
        logging::error("file {} len excced 1.5GByte!", path);
        getDeviceSimulatorHelper()->setDeviceWorkStatus(EDeviceWorkStatus_FileCopyOrBackupIo, false);
    } else {
        logging::error("{}: writing {} failed", "generateExportBackupZipFile", path);
    }
    ::unlink(tmp.c_str());
    return false;
}

// Unpacks a stored package, adds the current image library and zips the result again under
// fileName. Returns the new path, or an empty string on failure. Both work directories are emptied
// first so that leftovers of an earlier export cannot get into this one.
std::string CBaseSaveParam::generateExportBackupFile(const std::string& packagePath, const std::string& fileName) {
    std::string result;
    CConfigure configure;
    const std::string unpackDir = configure.getBackUpDataTmpDir();
    const std::string exportDir = configure.getExportTmpDir();
    removeDirTree(unpackDir);
    removeDirTree(exportDir);
    logging::info("{} RemoveFolder", "generateExportBackupFile");
    logging::info("srcExportBackUpFilePath {} dealBackupFilePath {}", packagePath, unpackDir);
    // The name is appended to exportDir, so a slash or a dot name would lead to a path other than
    // a file directly in it.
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
        saveImageLibraryZip(m_imageLib);
        if (generateExportBackupZipFile(fileName, exportDir)) {
            result = exportDir + "/" + fileName;
            grantReadExecute(result);
            syncFile(result);
        }
        logging::info(" unpackFile {} to {} ", packagePath, unpackDir);
    }
    // Runs on success and failure alike; the export directory stays, as the result lies there.
    removeDirTree(unpackDir);
    logging::info("{} end", "generateExportBackupFile");
    return result;
}
