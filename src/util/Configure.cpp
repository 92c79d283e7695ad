/*
 * Maps each named directory or file of the service to a path under the data root. Most getters
 * pass a fixed device path to created, which resolves it and then makes the directory through
 * ensureDir. The per-group and per-item getters build their path first and call ensureDir
 * themselves. The scratch getters that use tmpBase depend on whether /tmp exists at the time of
 * the call.
 */
#include "util/Configure.h"

#include <filesystem>
#include <system_error>

#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// The device path under the data root, created when missing.
std::string created(const std::string& devicePath) {
    std::string path = platform::resolvePath(devicePath);
    // The result of ensureDir is dropped, so a getter returns the path even when the directory
    // could not be made; a caller learns of it when it uses the path.
    CConfigure::ensureDir(path);
    return path;
}

bool tmpExists() {
    std::error_code ec;
    return fs::exists(platform::resolvePath("/tmp"), ec);
}

// Gives a device path, not a resolved one, so callers still pass it through resolvePath. With /tmp
// present, saveParam scratch goes to /tmp/videoProcessor/saveParam, otherwise to
// /data/local/tmp/videoProcessor/saveParam.
std::string tmpBase() { return tmpExists() ? "/tmp" : "/data/local/tmp"; }

}  // namespace

CConfigure::CConfigure() : m_name("CConfigure") {}

CConfigure::~CConfigure() = default;

bool CConfigure::ensureDir(const std::string& path) {
    std::error_code ec;
    // status follows links, so a link to an existing directory counts as existing, while one whose
    // target is gone does not.
    const fs::file_status st = fs::status(path, ec);
    if (fs::status_known(st) && fs::exists(st)) return true;
    std::error_code createEc;
    fs::create_directories(path, createEc);
    // The error code decides, not the return value: create_directories also returns false without
    // an error when the directory is already there, for instance made by another thread in
    // between.
    if (createEc) return false;
    std::error_code checkEc;
    return fs::is_directory(path, checkEc);
}

std::string CConfigure::getLogDir() { return created("/data/local/videoProcessor/logs"); }
std::string CConfigure::getUpdateDir() { return created("/data/local/videoProcessor/update"); }
std::string CConfigure::getSaveParamTmpDir() { return created(tmpBase() + "/videoProcessor/saveParam"); }
std::string CConfigure::getSaveParamDir() { return created("/data/local/videoProcessor/saveParam"); }
// Only resolved, not created, unlike the directories made beneath it.
std::string CConfigure::getTmpDir() { return platform::resolvePath(tmpBase()); }
std::string CConfigure::getBackUpDataDir() { return created("/data/local/videoProcessor/backUpData"); }
// Fixed under /data/local/tmp even when /tmp exists, as is the export scratch directory; neither
// goes through tmpBase.
std::string CConfigure::getBackUpDataTmpDir() { return created("/data/local/tmp/videoProcessor/backUpData"); }
std::string CConfigure::getBackUpImageLibraryDir() {
    return created("/data/local/videoProcessor/backUpData/imageLibrary");
}
std::string CConfigure::getExportTmpDir() { return created("/data/local/tmp/videoProcessor/export"); }
std::string CConfigure::getManualBackUpDir() { return created("/data/local/videoProcessor/backUpData/manualBackUp"); }
std::string CConfigure::getAutoBackUpDir() { return created("/data/local/videoProcessor/backUpData/autoBackUp"); }
std::string CConfigure::getMasterControlBackupImportDir() {
    return created("/data/local/masterControl/backupData/import");
}
std::string CConfigure::getWebBackupImportDir() { return created("/data/local/web/backupData/import"); }
std::string CConfigure::getMasterControlBackupExportDir() {
    return created("/data/local/masterControl/backupData/export");
}
// The only path here passed on with a trailing slash.
std::string CConfigure::getWebUpgradeDir() { return created("/data/local/web/upgrade/"); }
std::string CConfigure::getThumbnailDir() { return created("/data/local/masterControl/thumbnail"); }
std::string CConfigure::getOsdDir() { return created("/data/local/masterControl/osd"); }

std::string CConfigure::getOsdGroupDir(uint8_t groupIdx) {
    fs::path p = fs::path(platform::resolvePath("/data/local/masterControl/osd")) /
                 ("outputGroup" + std::to_string(groupIdx));
    ensureDir(p.string());
    return p.string();
}

std::string CConfigure::getOsdItemDir(uint8_t groupIdx, uint16_t itemId) {
    // Group 2 and item 17 give osd/outputGroup2/id17. ensureDir makes missing parents too, so the
    // group directory need not exist beforehand.
    fs::path p = fs::path(platform::resolvePath("/data/local/masterControl/osd")) /
                 ("outputGroup" + std::to_string(groupIdx)) / ("id" + std::to_string(itemId));
    ensureDir(p.string());
    return p.string();
}

std::string CConfigure::getOsdDrawDir(uint8_t groupIdx) {
    fs::path p = fs::path(platform::resolvePath(tmpBase() + "/videoProcessor/osd/draw")) /
                 ("outputGroup" + std::to_string(groupIdx));
    ensureDir(p.string());
    return p.string();
}

// From here the font and partition getters only resolve their paths and create nothing; the file
// or directory may be missing.
std::string CConfigure::getSystemFontDir() {
    return platform::resolvePath("/system/web/jetty/webapps/ROOT/assets/fonts");
}
std::string CConfigure::getWebFontDir() { return platform::resolvePath("/data/local/web/fonts"); }
std::string CConfigure::getSystemDynamicPartitionFile() {
    return platform::resolvePath("/system/bin/dynamicPartition.bin");
}
std::string CConfigure::getSystemExtDynamicPartitionFile() {
    return platform::resolvePath("/system_ext/priv-app/dynamicPartition.bin");
}
std::string CConfigure::getMasterControlWebBackupImportDir() {
    return created("/data/local/masterControl/webBackup/import");
}
std::string CConfigure::getWebBackupExportDir() { return created("/data/local/web/webBackup/export"); }
