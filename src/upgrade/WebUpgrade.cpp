/*
 * Installs an uploaded web package. The archive is written into the web folder and unpacked there,
 * then the unpacked package is checked for completeness and for its device type. Last, settings
 * found only in the installed file are merged into the new package's settings file. The steps run
 * strictly in that order, since each reads what the one before left on disk. Outcomes travel
 * through the base class's result and percent, which are reported to the host once the work ends,
 * while a second thread supplies estimated progress during the unpacking.
 */
#include "upgrade/WebUpgrade.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include "platform/Thread.h"

#include <nlohmann/json.hpp>

#include "util/JsonTeardown.h"
#include "util/JsonObject.h"

#include "core/threads/JoinedThread.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "upgrade/RkMainFwUpgrade.h"
#include "util/FileUtils.h"

namespace {

using nlohmann::json;

constexpr uint32_t kDeviceType = 131106;

// The whole file as JSON (a package's file: the caller's document comes
// apart without allocating); false when it cannot be opened or parsed.
bool readJson(const std::string& devicePath, json& out) {
    std::ifstream in(platform::resolvePath(devicePath), std::ios::binary);
    if (!in) return false;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return jsonteardown::parse(text, out);
}

// The error_code overload does not throw on a file system error; it yields false, so a path that
// cannot be examined counts as absent.
bool pathExists(const std::string& devicePath) {
    std::error_code ec;
    return std::filesystem::exists(platform::resolvePath(devicePath), ec);
}

// The unzip of the uploaded web package in its folder. Appended, not
// summed: GCC 12 warns falsely on a sum of literals.
std::string unzipCommand() {
    // The && keeps unzip from running in another folder when cd fails, and -o overwrites without a
    // prompt that nobody could answer. The archive name is spelled out here and upgradeZip only
    // logs its path argument, so a change to kArchive has to be repeated here.
    std::string command = "cd ";
    command += CWEBUpgrade::kWebDir;
    command += " && busybox unzip -o webUpdate.zip";
    return command;
}

}  // namespace

CWEBUpgrade::CWEBUpgrade(std::vector<UpgradeChipKey> chips, const SFwChipProgram* program, uint16_t requestId,
        const SFrameRoute& route, CJobCreator creator)
    : CFwUpgradeBase(std::move(chips), program, requestId, route, creator) {
    logging::debug("CWEBUpgrade constructed");
}

// Only logs: this upgrader takes no serial line of its own here.
void CWEBUpgrade::lockIO(bool lock) { logging::info("CWEBUpgrade lockIO: {}", lock); }

// Ends the job early as failed. The percent goes to 10000 just as at the end of upgradeZip, so
// only the result tells failure from success.
void CWEBUpgrade::failAndReport() {
    setUpgradeResult(2);
    setUpgradePercent(10000);
    reportUpgradeStatus();
}

void CWEBUpgrade::upgrade() {
    // Clears an archive left by an earlier run, so that old content cannot be taken for this
    // upload.
    removeRegularFile(platform::resolvePath(kArchive));
    static constexpr rkstaging::SUpgradeFileTarget kTarget{kWebDir, kArchive, 10485760};
    // Set by the failure callback, which reports by itself. An empty path without that callback is
    // reported below, so a failed creation is reported once either way.
    bool reported = false;
    const std::string path = rkstaging::createUpgradeFile(m_program, kTarget, [&](const std::string& file) {
        logging::error("CWebFwUpgrade error : create upgrade file failed");
        removeRegularFile(platform::resolvePath(file));
        failAndReport();
        reported = true;
        return std::string();
    });
    if (path.empty()) {
        if (!reported) failAndReport();
        return;
    }
    upgradeZip(path);
}

// Returns true whatever happened; the outcome is in result(), and upgrade() ignores the return
// value.
bool CWEBUpgrade::upgradeZip(const std::string& path) {
    logging::info("upgradeZip : {}", path);
    // Joined however the step is left; the estimate ends on its own.
    CJoinedThread progress([this] { fakeProgress(); }, nullptr);
    const std::string packageDir = platform::resolvePath(kPackageDir);
    // The old package folder has to go before unpacking, because unzip only adds and overwrites: a
    // leftover file could otherwise satisfy the completeness checks below for a package that lacks
    // it.
    if (isDirectory(packageDir) && !removeDirTree(packageDir)) {
        logging::error("upgradeZip : cannot remove {}", kPackageDir);
        setUpgradeResult(2);
    } else if (!runShellCommand(unzipCommand(), false)) {
        logging::error("unzip webUpgrade file failed");
    } else {
        logging::info("unzip webUpgrade file success");
        if (!pathExists(kPackageDir)) {
            logging::error("web package is not exist");
            // Result 3 marks a package that is missing or incomplete after unpacking; a wrong
            // device type or a failed settings merge gives 2.
            setUpgradeResult(3);
        } else if (!pathExists(kNewSettings) || !pathExists(kDescription) || !pathExists(kScript)) {
            logging::error("web package is not complete");
            setUpgradeResult(3);
        } else if (!compareProductType()) {
            logging::error("deviceType error");
            setUpgradeResult(2);
        } else if (renewWebVersionInfo()) {
            setUpgradeResult(0);
        } else {
            logging::error("version error");
            setUpgradeResult(2);
        }
    }
    // Waits for the estimating thread before the final percent is set, so a late estimate cannot
    // overwrite the 10000.
    progress.awaitEnd();
    // Flushes the unpacked files and merged settings to storage before the host hears of the end,
    // as it may restart the device on that report.
    platform::runShellCommand("sync");
    setUpgradePercent(10000);
    reportUpgradeStatus();
    if (result() == 0) logging::info("CWebFwUpgrade upgrade succeed");
    return true;
}

bool CWEBUpgrade::compareProductType() {
    logging::info("compareProductType");
    json descriptionDoc;
    // Declared after the document it refers to, so it is destroyed first, while the document still
    // exists.
    const CJsonRelease descriptionGoes(descriptionDoc);
    if (!readJson(kDescription, descriptionDoc)) return false;
    const json* description = &descriptionDoc;
    if (!description->is_object()) {
        logging::error("upgrade.config is not a JSON object");
        return false;
    }
    const auto it = description->find("deviceType");
    if (it == description->end() || it->is_null()) {
        logging::error("can't find deviceType");
        return false;
    }
    // Only an unsigned JSON integer passes: a negative number, a fraction or a quoted "131106" is
    // refused here, before the value is read.
    if (!it->is_number_unsigned()) {
        logging::error("error type of deviceType");
        return false;
    }
    const uint64_t deviceType = it->get<uint64_t>();
    if (deviceType > 131072 && deviceType == kDeviceType) return true;
    logging::error("deviceType error deviceType:{}", deviceType);
    return false;
}

// Merges into the new settings file and leaves the installed one untouched. False means that a
// file could not be read, parsed or written, or that its top level has the wrong shape.
bool CWEBUpgrade::renewWebVersionInfo() {
    logging::info("renewWebVersionInfo");
    json freshDoc;
    const CJsonRelease freshGoes(freshDoc);
    json installedDoc;
    const CJsonRelease installedGoes(installedDoc);
    if (!readJson(kNewSettings, freshDoc) || !readJson(kInstalledSettings, installedDoc)) return false;
    json* fresh = &freshDoc;
    const json* installed = &installedDoc;
    // Settings are objects; anything else is refused rather than reshaped.
    if (!installed->is_object() || !(fresh->is_object() || fresh->is_null())) {
        logging::error("renewWebVersionInfo: settings are not JSON objects");
        return false;
    }
    // A new settings file holding just null counts as empty and receives the installed keys; an
    // installed file holding null was already refused above.
    if (fresh->is_null()) jsonteardown::replace(*fresh, json::object());
    // The package's own values win, and only keys it lacks are copied. With installed
    // {"a":1,"b":true,"c":{}} and new {"a":2}, a stays 2, b is added as 1 because booleans become
    // numbers, and c is dropped as an object, giving {"a":2,"b":1}.
    for (const auto& [key, value] : installed->items()) {
        if (fresh->contains(key)) continue;
        switch (value.type()) {
            case json::value_t::string:
                logging::info("Json::stringValue");
                (*fresh)[key] = value;
                break;
            case json::value_t::number_unsigned:
                logging::info("Json::uintValue");
                (*fresh)[key] = static_cast<uint32_t>(value.get<uint64_t>());
                break;
            case json::value_t::number_integer:
                logging::info("Json::intValue");
                (*fresh)[key] = static_cast<int32_t>(value.get<int64_t>());
                break;
            case json::value_t::number_float:
                logging::info("Json::realValue");
                (*fresh)[key] = value.get<double>();
                break;
            case json::value_t::boolean:
                logging::info("Json::booleanValue");
                (*fresh)[key] = value.get<bool>() ? 1 : 0;
                break;
            case json::value_t::array:
                logging::info("Json::arrayValue");
                (*fresh)[key] = value;
                break;
            default: break;  // objects and nulls are not carried over
        }
    }
    std::ofstream out(platform::resolvePath(kNewSettings), std::ios::binary | std::ios::trunc);
    if (!out) {
        logging::error("open error\n");
        return false;
    }
    // Written compactly on one line; the replace handler substitutes invalid UTF-8 bytes, where
    // the default handler would throw.
    out << fresh->dump(-1, ' ', false, json::error_handler_t::replace);
    // Closing flushes the buffer, so a write that fails only then, for example on a full disk,
    // still shows in the stream state returned below.
    out.close();
    return static_cast<bool>(out);
}
