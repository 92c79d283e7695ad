// Parameter loaders and the power-on load.

#include "params/LoadParam.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/Libevent.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/BaseSaveParam.h"
#include "params/ParamsServices.h"
#include "params/SaveProcessorParamThread.h"
#include "params/StoreBasicParam.h"
#include "params/StoreSmallParams.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/ZipHelper.h"

namespace {

// An empty path fails, so callers can pass on the result of a file search that found nothing. An
// empty file succeeds with an empty text. If the file does not open, out keeps its old value.
bool readWhole(const std::string& path, std::string& out) {
    if (path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

// The first JSON file of a directory, or "" (a category with several files).
std::string anyJsonFile(const std::string& dir) {
    const std::vector<std::string> files = COpProcessorParamFile::listJsonFiles(dir);
    return files.empty() ? std::string() : files.front();
}

}  // namespace

bool CBaseLoadParam::readJsonFile(const std::string& path, nlohmann::json& out) {
    std::string text;
    if (!readWhole(path, text)) return false;
    // Parsing without exceptions: a syntax error yields a discarded value, which is turned into
    // null for the caller. An empty file ends here too.
    out = nlohmann::json::parse(text, nullptr, false);
    if (out.is_discarded()) {
        spdlog::error("{}: {} is not valid JSON", "readJsonFile", path);
        out = nullptr;
        return false;
    }
    return true;
}

bool CBaseLoadParam::readTextFile(const std::string& path, std::string& out) { return readWhole(path, out); }

// A missing profile or one without an MD5 gives an empty string, which fails outright instead of
// being compared.
bool CBaseLoadParam::checkDirMd5() {
    const std::string profile = findProfileFile(m_loadDirPath);
    const std::string md5 = profile.empty() ? std::string() : parseFileMd5(profile);
    return !md5.empty() && md5 == getDirMd5(m_loadDirPath);
}

// Stops at the first file that does not match; a directory without JSON files passes.
bool CBaseLoadParam::checkJsonFilesCrc(const std::string& dir) {
    for (const std::string& file : listFilesOfTypeWithSubdirs("json", dir)) {
        if (getFileCrc(file) != parseFileCrc(file)) {
            spdlog::error("{}: CRC of {} does not match its name", "checkJsonFilesCrc", file);
            return false;
        }
    }
    return true;
}

// A runner that was set takes the place of the event loop. False is taken by applyOnModel() to
// mean that the work did not run.
bool CBaseLoadParam::runOnModel(std::function<void()> work) {
    if (m_runOnModel) return m_runOnModel(std::move(work));
    return getLibevent()->postAndWait(std::move(work));
}

bool CBaseLoadParam::applyOnModel(CBaseStoreParam& store, nlohmann::json& doc) {
    bool result = false;
    // The work refers to locals of this call, so a runner must not keep it for later: it has to be
    // finished or dropped on return. A false result means either that it did not run or that the
    // store rejected the document.
    if (!runOnModel([&] { result = store.loadParam(doc); })) return false;
    return result;
}

bool CLoadProfile::loadParam() {
    nlohmann::json doc;
    if (!readJsonFile(findProfileFile(m_loadDirPath), doc)) return false;
    // The profile touches no model state: checked here.
    return CStoreProfile().loadParam(doc);
}

// As in the loaders below, the file is read and parsed on the calling thread and only the finished
// document goes to the model's thread. A file that is missing or does not parse leaves the model
// alone.
bool CLoadBasicParam::loadParam() {
    nlohmann::json doc;
    if (!readJsonFile(findBasicParamFile(m_loadDirPath), doc)) return false;
    CStoreBasicParam store(m_isImport);
    return applyOnModel(store, doc);
}

bool CLoadSecurityParam::loadParam() {
    nlohmann::json doc;
    if (!readJsonFile(findSecureParamFile(m_loadDirPath), doc)) return false;
    CStoreSecuityParam store;
    return applyOnModel(store, doc);
}

bool CLoadPreviewBoardParam::loadParam() {
    nlohmann::json doc;
    // Read only: the hot-plug load reads the save thread's working directory.
    if (!readJsonFile(findJsonFile("previewBoardParam", m_loadDirPath + "/previewBoard"), doc)) return false;
    CStorePreviewBoardParam store;
    return applyOnModel(store, doc);
}

// The result tells whether the file was read, not whether the settings were accepted. The text
// goes to the monitor side first, then to the simulator helper on the model's thread.
bool CLoadMonitorParam::loadParam() {
    std::string text;
    // Read whole: the settings may hold blanks inside string values.
    const bool read = readTextFile(findMonitorParamFile(m_loadDirPath), text);
    if (read) {
        paramsServices().publishMonitorLoadParams(text);
        runOnModel([&] { getDeviceSimulatorHelper()->setMonitorParams(text); });
    }
    spdlog::info("loadMonitorParam end");
    return read;
}

// loadParam() deletes its unpack directory before and after its work, so nothing else may be kept
// there.
std::string CLoadAllParam::defaultUnpackDir() { return CConfigure().getTmpDir() + "/paramLoad"; }

// Unpacks the package, checks it and applies its categories one after another. Each break leads to
// the cleanup at the end, and all of them come before the first category, so a false result means
// the model was not changed.
bool CLoadAllParam::loadParam() {
    // Each loader is an object with its own runner, so this one's has to be passed on.
    auto sub = [this](CBaseLoadParam& loader) {
        loader.setModelThreadRunner(m_runOnModel);
        return loader.loadParam();
    };
    bool result = false;
    std::string importDir;
    // Leftovers of an earlier run would otherwise mix with the package's files and be checked and
    // loaded with them.
    removeDirTree(m_loadDirPath);
    do {
        if (!CZipHelper().unzipFile(m_loadZipFilePath, m_loadDirPath)) {
            spdlog::error("{}: {} does not unpack", "loadParam", m_loadZipFilePath);
            break;
        }
        if (!isDirectory(m_loadDirPath)) break;
        CLoadProfile profile(m_loadDirPath);
        if (!profile.checkDirMd5()) {
            spdlog::error("{}: MD5 of {} does not match its profile", "loadParam", m_loadZipFilePath);
            break;
        }
        const std::string iJetty = m_loadDirPath + "/iJetty";
        if (isDirectory(iJetty)) {
            // importDir is set only for a package with this directory; the cleanup below uses it
            // to decide whether there is an import directory to remove.
            importDir = CConfigure().getMasterControlWebBackupImportDir();
            grantFullAccess(importDir);
            copyDirTree(iJetty, importDir);
        }
        // The profile is read only once the CRCs match. It is called directly, not through sub,
        // because it needs no model thread.
        if (!checkJsonFilesCrc(m_loadDirPath) || !profile.loadParam()) {
            spdlog::error("{}: {} fails its CRC or profile check", "loadParam", m_loadZipFilePath);
            break;
        }
        if (m_isImport) {
            spdlog::error("{}: checkIsImport failed", "loadParam");
            break;
        }
        // A category that is missing or rejected keeps what the model held;
        // the load goes on.
        CLoadBasicParam basic(m_loadDirPath, m_isImport);
        CLoadSecurityParam security(m_loadDirPath);
        CLoadInputBoardParam inputBoards(m_loadDirPath);
        CLoadOutputBoardParam outputBoards(m_loadDirPath);
        CLoadPreviewBoardParam preview(m_loadDirPath);
        CLoadOutputGroupParam groups(m_loadDirPath);
        CLoadMonitorParam monitor(m_loadDirPath);
        // The file column serves the error line alone; the loaders search for their files
        // themselves. An empty string there means that the package lacks the category. The loaders
        // run in the order of this table.
        const struct {
            const char* name;
            CBaseLoadParam* loader;
            std::string file;
        } loaders[] = {{"basicParam", &basic, findBasicParamFile(m_loadDirPath)},
                       {"secureParam", &security, findSecureParamFile(m_loadDirPath)},
                       {"inputBoard", &inputBoards, anyJsonFile(m_loadDirPath + "/inputBoard")},
                       {"outputBoard", &outputBoards, anyJsonFile(m_loadDirPath + "/outputBoard")},
                       {"previewBoardParam", &preview, findPreviewBoardParamFile(m_loadDirPath)},
                       {"outputGroup", &groups,
                        isDirectory(m_loadDirPath + "/outputGroup") ? m_loadDirPath + "/outputGroup" : ""},
                       {"monitorParam", &monitor, findMonitorParamFile(m_loadDirPath)}};
        for (const auto& l : loaders) {
            // A package without the category is normal; a file that is there
            // and does not load is an error.
            if (!sub(*l.loader) && !l.file.empty()) {
                spdlog::error("{}: category {} not loaded from {}", "loadParam", l.name, l.file);
            }
        }
        // True means that the package was accepted, even if single categories failed, so
        // powerOnLoadParam() does not go on to an older one.
        result = true;
    } while (false);
    if (!importDir.empty()) removeDirTree(importDir);
    removeDirTree(m_loadDirPath);
    return result;
}

// Makes the save thread's working directory match the package just loaded. Without a save thread
// the directories come from the configuration, and no lock is taken and no count set.
bool CLoadAllParam::refillWorkDir(const std::string& package, uint32_t count) {
    CSaveProcessorParamThread* thread = m_saveThread;
    if (thread == nullptr) thread = paramsServices().saveThread();
    const std::string workDir = thread != nullptr ? thread->workDir() : CConfigure().getSaveParamTmpDir();
    const std::string packageDir = thread != nullptr ? thread->packageDir() : CConfigure().getSaveParamDir();
    bool refilled = false;
    {
        // The save thread writes the working directory only under this lock.
        std::unique_lock<std::mutex> lock;
        if (thread != nullptr) lock = thread->lockSaveDir();
        // Unpacked beside the working directory and then renamed, so a package that does not
        // unpack leaves the old content in place. If only the rename fails, the old content is
        // already gone and the full save below has to rebuild it.
        const std::string staging = workDir + "-loading";
        removeDirTree(staging);
        if (CZipHelper().unzipFile(package, staging)) {
            removeDirTree(workDir);
            refilled = renamePath(staging, workDir);
        }
        if (!refilled) removeDirTree(staging);
    }
    // The next package is numbered above every package present.
    const int64_t highest = std::max<int64_t>(count, CBaseSaveParam::highestPackageIdx(packageDir));
    if (thread != nullptr) {
        thread->setSaveCount(static_cast<int>(highest + 1));
        if (!refilled) {
            spdlog::error("{}: working directory not refilled from {}, saving everything", "powerOnLoadParam",
                          package);
            thread->saveAllParam();
        }
    }
    return refilled;
}

// Tries the packages from the highest count down until one loads. Returns false if there is none
// or all are passed over; the working directory and the save count are then left alone.
bool CLoadAllParam::powerOnLoadParam() {
    spdlog::info("powerOnLoadParam start");
    const std::string packageDir = m_packageDir.empty() ? CConfigure().getSaveParamDir() : m_packageDir;
    struct Candidate {
        uint32_t count;
        size_t order;
        std::string path;
    };
    std::vector<Candidate> candidates;
    for (const std::string& path : listFilesOfType("zip", packageDir)) {
        // For a path without a slash, npos + 1 wraps to 0 and the whole path is the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (isTempName(name) || !isRegularFile(path)) continue;
        const uint32_t count = parseFileIdx(path);
        spdlog::info("powerOnLoadParam saveCount={}", count);
        candidates.push_back({count, candidates.size(), path});
    }
    // Newest first; of two sharing a count the later listed goes first, but
    // both are tried.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.order > b.order;
    });
    // One directory serves all candidates, as loadParam() empties it each time.
    m_loadDirPath = m_unpackDir.empty() ? defaultUnpackDir() : m_unpackDir;
    bool loaded = false;
    for (const Candidate& c : candidates) {
        std::string why;
        if (!CBaseSaveParam::verifyPackage(c.path, &why)) {
            spdlog::warn("{}: {} passed over: {}", "powerOnLoadParam", c.path, why);
            continue;
        }
        m_loadZipFilePath = c.path;
        // A package refused here has not touched the model, so the next older one starts from the
        // same state.
        if (!loadParam()) {
            spdlog::warn("{}: {} passed over: it does not load", "powerOnLoadParam", c.path);
            continue;
        }
        // The load counts as a success even if the refill fails, since the save thread, if there
        // is one, is then told to save everything.
        refillWorkDir(c.path, c.count);
        spdlog::info("load param file success: {}", c.path);
        loaded = true;
        break;
    }
    spdlog::info("powerOnLoadParam end");
    return loaded;
}

// Null events and those of another type than 10 are ignored. A thread that holds m_mutex until it
// waits cannot miss the notify, as the mutex is taken first.
void CLoadAllParam::onEventFinished(std::shared_ptr<CBaseEvent> event) {
    if (!event || event->m_type != 10) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_condition.notify_all();
}
