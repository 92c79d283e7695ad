// Parameter loaders and the power-on load.

#include "params/load/LoadParam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/WorkStop.h"

#include "util/JsonTeardown.h"
#include "platform/Log.h"

#include "core/loop/LoopDoor.h"
#include "platform/FileSystemStats.h"
#include "model/ModelServices.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "fpga/FpgaParamIds.h"
#include "params/save/BaseSaveParam.h"
#include "params/json/ParamDom.h"
#include "params/ParamInitServices.h"
#include "params/load/ParamPrefetch.h"
#include "params/ParamsServices.h"
#include "params/save/SaveProcessorParamThread.h"
#include "params/mapping/StoreBasicParam.h"
#include "params/mapping/StorePresetSceneParam.h"
#include "params/mapping/StoreSmallParams.h"
#include "params/package/PackageMemory.h"
#include "params/package/WebDatabaseScript.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/ScratchDir.h"
#include "platform/Locks.h"

namespace {

constexpr const char* kImageLibStoreDir = "/data/local/imageLibrary";
// The names the loads' own unpack folders begin with (util/ScratchDir.h).
constexpr const char* kBackUpLoadName = "backUpLoad";
constexpr const char* kParamLoadName = "paramLoad";
// The model as it was before a restore or an import reset it.
constexpr const char* kModelBeforeName = "modelBefore";

// The first JSON file of a directory, or "" (a category with several files).
std::string anyJsonFile(const std::string& dir) {
    const std::vector<std::string> files = COpProcessorParamFile::listJsonFiles(dir);
    return files.empty() ? std::string() : files.front();
}

bool refuseNotJson(const std::string& path) {
    logging::error("{}: {} is not valid JSON", "readJsonFile", path);
    return false;
}

// A file of the JSON library's categories read on a prefetch worker into the
// value its mapping takes: the loop only applies it.
struct SStagedJsonValue : CParamStaged {
    ~SStagedJsonValue() override { jsonteardown::release(value); }
    nlohmann::json value;
};

}  // namespace

bool CBaseLoadParam::readJsonFile(const std::string& path, nlohmann::json& out) {
    std::string text;
    if (!readTextFile(path, text)) return false;
    if (!jsonteardown::parse(text, out)) return refuseNotJson(path);
    return true;
}

bool CBaseLoadParam::readStoredJson(const std::string& path, nlohmann::json& out) {
    if (!m_given || path != m_givenPath) return readJsonFile(path, out);
    if (!jsonteardown::parse(m_givenText, out)) return refuseNotJson(path);
    return true;
}

bool CBaseLoadParam::isDocumentFile(const std::string& relativeName) {
    const size_t slash = relativeName.rfind('/');
    if (slash == std::string::npos) return relativeName.rfind("basicParam", 0) == 0;
    return relativeName.rfind("outputGroup/", 0) == 0 && relativeName.compare(slash + 1, 11, "presetParam") == 0;
}

bool CBaseLoadParam::readDocument(const std::string& path, CParamDoc& out, std::unique_ptr<CParamStaged>* staged) {
    if (m_prefetch != nullptr) {
        switch (m_prefetch->take(path, out, staged)) {
            case CParamPrefetch::ETake::Parsed:
                return true;
            case CParamPrefetch::ETake::NotJson:
                return refuseNotJson(path);
            case CParamPrefetch::ETake::NotOffered:
                break;
        }
    }
    std::string text;
    if (!readTextFile(path, text)) return false;
    if (!out.parse(text, text.capacity() - text.size())) return refuseNotJson(path);
    return true;
}

bool CBaseLoadParam::isGroupFile(const std::string& relativeName) {
    const size_t slash = relativeName.rfind('/');
    return slash != std::string::npos && relativeName.rfind("outputGroup/", 0) == 0 &&
           relativeName.compare(slash + 1, 7, "ogParam") == 0;
}

bool CBaseLoadParam::readJsonAhead(const std::string& path, nlohmann::json& out) {
    if (m_prefetch != nullptr) {
        CParamDoc doc;
        std::unique_ptr<CParamStaged> staged;
        switch (m_prefetch->take(path, doc, &staged)) {
            case CParamPrefetch::ETake::Parsed:
                if (auto* read = dynamic_cast<SStagedJsonValue*>(staged.get())) out = std::move(read->value);
                else out = doc.root().toJson();  // the worker had no memory to read it
                return true;
            case CParamPrefetch::ETake::NotJson:
                out = nullptr;
                return refuseNotJson(path);
            case CParamPrefetch::ETake::NotOffered:
                break;
        }
    }
    return readJsonFile(path, out);
}

ILoopDoor& CBaseLoadParam::loopDoor() const { return handedLoopDoor(m_loop); }

bool CBaseLoadParam::applyOnModel(CBaseStoreParam& store, nlohmann::json& doc) {
    bool result = false;
    if (!loopDoor().runAndWait([&] { result = store.loadParam(doc); })) return false;
    return result;
}

bool CLoadBasicParam::loadParam() {
    CParamDoc doc;
    std::unique_ptr<CParamStaged> staged;
    if (!readDocument(findBasicParamFile(m_loadDirPath), doc, &staged)) return false;
    CStoreBasicParam store(m_device, m_isImport, m_services);
    bool result = false;
    const auto apply = [&] {
        result = staged != nullptr ? store.applyStaged(*staged, doc.root()) : store.loadDocument(doc.root());
    };
    if (!loopDoor().runAndWait(apply)) return false;
    return result;
}

bool CLoadSecurityParam::loadParam() {
    nlohmann::json doc;
    const CJsonRelease docGoes(doc);
    if (!readJsonFile(findSecureParamFile(m_loadDirPath), doc)) return false;
    CStoreSecuityParam store(m_security);
    return applyOnModel(store, doc);
}

bool CLoadPreviewBoardParam::loadParam() {
    nlohmann::json doc;
    const CJsonRelease docGoes(doc);
    // Read only: the hot-plug load reads the save thread's working directory.
    const std::string path = m_given ? m_givenPath : findJsonFile("previewBoardParam", m_loadDirPath + "/previewBoard");
    if (!readStoredJson(path, doc)) return false;
    CStorePreviewBoardParam store(m_tree);
    return applyOnModel(store, doc);
}

CLoadMonitorParam::CLoadMonitorParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, const std::string& dir,
                                     IParamsServices* services)
    : CBaseLoadParam(loop, "", dir), m_model(model), m_params(handedParamsServices(services)) {}

bool CLoadMonitorParam::loadParam() {
    std::string text;
    // Read whole: the settings may hold blanks inside string values.
    const bool read = readTextFile(findMonitorParamFile(m_loadDirPath), text);
    if (read) {
        m_params.publishMonitorLoadParams(text);
        loopDoor().runAndWait([&] { m_model.setMonitorParams(text); });
    }
    logging::info("loadMonitorParam end");
    return read;
}

CLoadAllParam::CLoadAllParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, IParamsServices* services,
                             IModelServices* effects)
    : CBaseLoadParam(loop), m_model(model), m_params(handedParamsServices(services)), m_effects(effects) {}
CLoadAllParam::~CLoadAllParam() = default;

std::string CLoadAllParam::defaultUnpackDir() { return CConfigure().getTmpDir() + "/" + kParamLoadName; }

void CLoadAllParam::sweepLeftovers(const std::string& unpackDir) {
    const std::string base = unpackDir.empty() ? defaultUnpackDir() : unpackDir;
    scratch::sweep(getParentPath(base), std::filesystem::path(base).filename().string());
    scratch::sweep(CConfigure().getTmpDir(), kBackUpLoadName);
    scratch::sweep(CConfigure().getTmpDir(), kModelBeforeName);
}

CLoadImageLibFileParam::CLoadImageLibFileParam(CBasicData& device, ILoopDoor* loop, const std::string& dir,
                                               IParamsServices* services)
    : CBaseLoadParam(loop, "", dir), m_device(device), m_params(handedParamsServices(services)) {}

bool CLoadImageLibFileParam::loadParam() {
    const std::string sourceDir = getImageLibDir(m_loadDirPath);
    const std::string target = platform::resolvePath(kImageLibStoreDir) + "/imageLibrary.zip";
    logging::info("copy {}/{} to {}", sourceDir, "imageLibrary.zip", target);
    const bool copied = isRegularFile(sourceDir + "/imageLibrary.zip") &&
                        copyFile(sourceDir + "/imageLibrary.zip", target);
    if (copied) {
        logging::info(" copy file to {} ", target);
        grantFullAccess(target);
        platform::syncFileSystems();
        loopDoor().runAndWait([this] {
            SImageLibInfo& imageLib = m_device.getImageLibInfo();
            imageLib.setCapacityValid(0);
            imageLib.clear();
        });
        // The peer's answer makes the record valid again.
        m_params.importImageLib();
    }
    logging::info("loadImageLibFileParam end");
    return copied;
}

bool CLoadAllParam::waitImageLibInit() {
    for (int i = 0; i < 900; ++i) {
        int32_t valid = 0;
        // Without the model's loop (the service is stopping) no answer can come.
        auto readValid = [&] { valid = m_model.getDeviceParam().getImageLibInfo().isCapacityValid(); };
        if (!loopDoor().runAndWait(readValid)) return false;
        if (valid != 0) {
            logging::info("finish init Imagelib");
            return true;
        }
        sleep(std::chrono::milliseconds(100));
    }
    return false;
}

void CLoadAllParam::sleep(std::chrono::milliseconds wait) {
    if (m_sleep) m_sleep(wait);
    else platform::sleepFor(wait);
}

bool CLoadAllParam::unpackAndCheck(std::string& importDir) {
    // One read of the package: names, CRCs, profile and MD5 are checked as
    // the entries stream into the directory.
    std::string why;
    m_unpackPrefetch = std::make_unique<CParamPrefetch>(m_loadDirPath);
    // The preset scenes, the basic file and the group files are read into
    // records while the package verifies (an import keeps the live network:
    // its basic file is read on the loop).
    m_unpackPrefetch->setStager([isImport = m_isImport](const std::string& name,
                                                        const CParamDoc& doc) -> std::unique_ptr<CParamStaged> {
        if (isGroupFile(name)) {
            auto read = std::make_unique<SStagedJsonValue>();
            read->value = doc.root().toJson();
            return read;
        }
        if (name.rfind("basicParam", 0) != 0) return CStorePresetSceneParam::stage(doc.root());
        return isImport ? nullptr : CStoreBasicParam::stage(doc.root());
    });
    CParamPrefetch* prefetch = m_unpackPrefetch.get();
    parampackage::SPackageEntryTap tap;
    tap.padding = CParamDoc::kPadding;
    // The group files are small but parsed by the JSON library, the slowest
    // read left after the package's MD5: every one goes to the workers.
    tap.wants = [](const std::string& name, uint64_t size) {
        return (size >= CParamPrefetch::kMinBytes && isDocumentFile(name)) || isGroupFile(name);
    };
    tap.take = [prefetch](const std::string& name, std::shared_ptr<const char> bytes, size_t size) {
        try {
            prefetch->offer(name, std::move(bytes), size, CParamDoc::kPadding);
        } catch (const std::exception&) {
            // Without memory to hold it the file is read by its loader.
        }
    };
    m_unpackFault = {};
    if (!parampackage::unpackVerifiedPackage(m_loadZipFilePath, m_loadDirPath, &why, &tap, &m_unpackFault)) {
        m_unpackPrefetch.reset();
        if (m_unpackFault.error != 0) logging::error("{}: {} not read: {}", "loadParam", m_loadZipFilePath, why);
        else logging::error("{}: {} refused: {}", "loadParam", m_loadZipFilePath, why);
        return false;
    }
    if (!settleTwinFiles()) {
        m_unpackPrefetch.reset();
        return false;
    }
    const std::string iJetty = m_loadDirPath + "/iJetty";
    if (isDirectory(iJetty)) {
        importDir = CConfigure().getMasterControlWebBackupImportDir();
        grantFullAccess(importDir);
        errno = 0;
        if (!copyDirTree(iJetty, importDir)) {
            // The unpacking side's fault whatever the errno: the package is
            // kept, never refused for it.
            const int error = errno != 0 ? errno : EIO;
            logging::error("{}: {} not unpacked: its web data cannot be placed in {}: {}", "loadParam",
                           m_loadZipFilePath, importDir, std::strerror(error));
            m_unpackFault = {error, false};
            m_unpackPrefetch.reset();
            return false;
        }
    }
    if (m_isImport && !checkIsImport()) {
        logging::error("{}: checkIsImport failed", "loadParam");
        m_unpackPrefetch.reset();
        return false;
    }
    return true;
}

bool CLoadAllParam::fitsFreeSpace(const std::string& unpackParentDir) {
    uint64_t total = 0;
    uint64_t webData = 0;
    std::string why;
    if (!parampackage::declaredSizes(m_loadZipFilePath, total, webData, &why, &m_unpackFault)) {
        logging::error("{}: {} {}: {}", "backUpLoadParam", m_loadZipFilePath,
                       m_unpackFault.error != 0 ? "not read" : "refused", why);
        return false;
    }
    uint64_t freeBytes = 0;
    bool known = false;
    if (m_freeSpace) {
        known = m_freeSpace(unpackParentDir, freeBytes);
    } else {
        freeBytes = platform::freeBytesOf(unpackParentDir, &known);
    }
    // At most 65535 entries of at most 4 GiB each: no sum here overflows.
    const uint64_t needed = total + webData + kSaveReserveBytes;
    if (known && needed > freeBytes) {
        m_refusedForSpace = true;
        logging::error("{}: {} refused before unpacking: it unpacks to {} bytes ({} of web data, copied twice), "
                       "{} are free and {} are kept for saves",
                       "backUpLoadParam", m_loadZipFilePath, total + webData, webData, freeBytes, kSaveReserveBytes);
        return false;
    }
    return true;
}

bool CLoadAllParam::settleTwinFiles() {
    for (const std::vector<std::string>& files : filesSharingACategory(m_loadDirPath)) {
        if (m_refuseTwins) {
            logging::error("{}: {} refused: {} and {} are two files of one category", "loadParam", m_loadZipFilePath,
                           files[0], files[1]);
            return false;
        }
        // Written before a category was kept to one file: the file the later
        // save wrote is the setting, whatever order the directory lists.
        for (size_t i = 1; i < files.size(); ++i) {
            logging::warn("{}: {} holds two files of one category: {} is taken (saved last), {} is left out",
                          "loadParam", m_loadZipFilePath, files[0], files[i]);
            if (removeFileChecked(m_loadDirPath + "/" + files[i])) continue;
            const int error = errno != 0 ? errno : EIO;
            logging::error("{}: {} could not be left out: {}", "loadParam", files[i], std::strerror(error));
            m_unpackFault = {error, false};
            return false;
        }
    }
    return true;
}

void CLoadAllParam::applyUnpacked() {
    std::vector<std::string> failed;
    auto sub = [this, &failed](CBaseLoadParam& loader) {
        loader.setPrefetch(m_unpackPrefetch.get());
        loader.setFailedFiles(&failed);
        return loader.loadParam();
    };
    if (!imageLibLoadSkipped(m_params.paramBackUp()) && !m_rollingBack) {
        // Only a library handed to the peer is waited for.
        CLoadImageLibFileParam imageLib(m_model.getDeviceParam(), m_loop, m_loadDirPath, &m_params);
        if (sub(imageLib)) waitImageLibInit();
    }
    // A category that is missing or rejected keeps what the model held;
    // the load goes on.
    // Each category is handed its part of the state.
    CLoadBasicParam basic(m_model.getDeviceParam(), m_loop, m_loadDirPath, m_isImport, &m_params);
    CLoadSecurityParam security(m_model.getSecurityInfo(), m_loop, m_loadDirPath);
    CLoadInputBoardParam inputBoards(m_model.boardTree(), m_loop, m_loadDirPath);
    CLoadOutputBoardParam outputBoards(m_model.boardTree(), m_loop, m_loadDirPath);
    CLoadPreviewBoardParam preview(m_model.boardTree(), m_loop, m_loadDirPath);
    CLoadOutputGroupParam groups(m_model, m_loop, m_loadDirPath, &m_params, m_effects);
    CLoadMonitorParam monitor(m_model, m_loop, m_loadDirPath, &m_params);
    // A category of many files (oneFile false) names each file that failed itself.
    const struct {
        const char* name;
        CBaseLoadParam* loader;
        std::string file;
        bool oneFile;
    } loaders[] = {{"basicParam", &basic, findBasicParamFile(m_loadDirPath), true},
                   {"secureParam", &security, findSecureParamFile(m_loadDirPath), true},
                   {"inputBoard", &inputBoards, anyJsonFile(m_loadDirPath + "/inputBoard"), false},
                   {"outputBoard", &outputBoards, anyJsonFile(m_loadDirPath + "/outputBoard"), false},
                   {"previewBoardParam", &preview, findPreviewBoardParamFile(m_loadDirPath), true},
                   {"outputGroup", &groups,
                    isDirectory(m_loadDirPath + "/outputGroup") ? m_loadDirPath + "/outputGroup" : "", false},
                   {"monitorParam", &monitor, findMonitorParamFile(m_loadDirPath), true}};
    m_missedCategories.clear();
    for (const auto& l : loaders) {
        // A package without the category is normal; a file that is there
        // and does not load is an error, named by the file that failed.
        const size_t before = failed.size();
        const bool expected = std::find(m_expectedCategories.begin(), m_expectedCategories.end(), l.name) !=
                              m_expectedCategories.end();
        const bool loaded = sub(*l.loader);
        // A board's own file that does not apply keeps that board as it
        // was, as at power-on (a package may carry the file of a board
        // without ports); any other category is whole or the load fails.
        const bool boards = l.loader == &inputBoards || l.loader == &outputBoards;
        if (expected && (l.file.empty() || (!loaded && !boards))) m_missedCategories.push_back(l.name);
        if (expected && l.file.empty()) {
            // It was there when the package was checked: the load lost it.
            logging::error("{}: category {} is gone from {}", "loadParam", l.name, m_loadDirPath);
            continue;
        }
        if (loaded || l.file.empty()) continue;
        if (l.oneFile) {
            logging::error("{}: category {} not loaded from {}", "loadParam", l.name, l.file);
            failed.push_back(l.file);
            continue;
        }
        for (size_t i = before; i < failed.size(); ++i) {
            logging::error("{}: category {} not loaded from {}", "loadParam", l.name, failed[i]);
        }
    }
    m_unpackPrefetch.reset();
    m_unloadedFiles.clear();
    const std::string prefix = m_loadDirPath + "/";
    for (const std::string& file : failed) {
        if (file.rfind(prefix, 0) != 0) continue;
        const std::string relative = file.substr(prefix.size());
        if (std::find(m_unloadedFiles.begin(), m_unloadedFiles.end(), relative) == m_unloadedFiles.end()) {
            m_unloadedFiles.push_back(relative);
        }
    }
}

bool CLoadAllParam::writeModelTo(const std::string& dir) {
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    CSaveAllParam writer(job, dir, m_model, &m_params);
    // Only this load needs the copy: a stop ends it between two files (each
    // a write and two syncs, long on a slow flash), not after the last.
    writer.setStopCheck([] { return platform::workStopRequested(); });
    if (!loopDoor().runAndWait([&] { writer.takeSnapshot(); })) return false;
    // A parameter directory as a save writes it, not packed.
    writer.saveParam(false, 0);
    if (!writer.failed()) return true;
    // Only room was missing: the package itself may be good.
    if (writer.failError() == ENOSPC || writer.failError() == EDQUOT) m_refusedForSpace = true;
    return false;
}

void CLoadAllParam::rollBack(const std::string& dir) {
    loopDoor().runAndWait([this] {
        carryOutModelEffects(handedModelServices(m_effects), m_model.resetDeviceParam(true, false, false, false, true));
    });
    const std::string loadDir = m_loadDirPath;
    const bool isImport = m_isImport;
    m_loadDirPath = dir;
    m_isImport = false;  // the live network is in it too
    m_rollingBack = true;
    m_expectedCategories = presentCategories();
    applyUnpacked();
    m_expectedCategories.clear();
    m_rollingBack = false;
    m_isImport = isImport;
    m_loadDirPath = loadDir;
    if (m_missedCategories.empty()) {
        logging::warn("backUpLoadParam: the parameters in use before the load are back");
    } else {
        logging::error("backUpLoadParam: the parameters in use before the load did not all come back");
    }
}

std::vector<std::string> CLoadAllParam::presentCategories() const {
    std::vector<std::string> present;
    const std::pair<const char*, bool> categories[] = {
        {"basicParam", !findBasicParamFile(m_loadDirPath).empty()},
        {"secureParam", !findSecureParamFile(m_loadDirPath).empty()},
        {"inputBoard", !anyJsonFile(m_loadDirPath + "/inputBoard").empty()},
        {"outputBoard", !anyJsonFile(m_loadDirPath + "/outputBoard").empty()},
        {"previewBoardParam", !findPreviewBoardParamFile(m_loadDirPath).empty()},
        {"outputGroup", isDirectory(m_loadDirPath + "/outputGroup")},
        {"monitorParam", !findMonitorParamFile(m_loadDirPath).empty()}};
    for (const auto& [name, there] : categories) {
        if (there) present.emplace_back(name);
    }
    return present;
}

const CParamDoc* CLoadAllParam::viewDocument(const std::string& path, CParamDoc& own) {
    bool valid = false;
    const CParamDoc* ahead = m_unpackPrefetch != nullptr ? m_unpackPrefetch->peek(path, valid) : nullptr;
    if (ahead != nullptr) {
        if (valid) return ahead;
        refuseNotJson(path);
        return nullptr;
    }
    return readDocument(path, own) ? &own : nullptr;
}

bool CLoadAllParam::stageImport() {
    // Every parameter file parses (the web data is the script's own; the
    // monitoring text is handed on as read, as the load does).
    const std::string webData = m_loadDirPath + "/iJetty/";
    const std::string monitorFile = findMonitorParamFile(m_loadDirPath);
    const std::string basicFile = findBasicParamFile(m_loadDirPath);
    CParamDoc basicRead;  // the basic file when it was not parsed ahead
    CParamValue basic;
    for (const std::string& file : listFilesOfTypeWithSubdirs("json", m_loadDirPath)) {
        if (file.rfind(webData, 0) == 0 || file == monitorFile) continue;
        // Each file as its load will read it.
        bool parses = false;
        if (file.size() > m_loadDirPath.size() && isDocumentFile(file.substr(m_loadDirPath.size() + 1))) {
            CParamDoc own;
            const CParamDoc* doc = viewDocument(file, own);
            parses = doc != nullptr;
            if (parses && file == basicFile) {
                basic = doc->root();
                if (doc == &own) basicRead = std::move(own);  // its values stay valid
            }
        } else {
            nlohmann::json doc;
            const CJsonRelease docGoes(doc);
            parses = readJsonFile(file, doc);
        }
        if (!parses) {
            logging::error("{}: {} does not parse", "stageImport", file);
            return false;
        }
    }
    // The basic file is read whole into a scratch record, as its load will.
    bool basicReads = true;
    if (!basic.is_null()) {
        loopDoor().runAndWait([&] {
            CBasicData scratch;
            try {
                CStoreBasicParam(m_isImport).loadInto(basic, m_model.getDeviceParam(), scratch);
            } catch (const nlohmann::json::exception& e) {
                logging::error("{}: basic file refused: {}", "stageImport", e.what());
                basicReads = false;
            }
        });
    }
    if (!basicReads) return false;
    if (m_isImport && !importWebDatabase()) {
        logging::error("{}: load sql failed", "loadParam");
        return false;
    }
    return true;
}

bool CLoadAllParam::loadParam() {
    const scratch::CRemovedIfThrown loadDirGoes(m_loadDirPath);
    std::string importDir;
    const scratch::CRemovedIfThrown importDirGoes(importDir);
    const bool result = unpackAndCheck(importDir);
    if (result) applyUnpacked();
    if (!importDir.empty()) removeDirTree(importDir);
    removeDirTree(m_loadDirPath);
    return result;
}

bool CLoadAllParam::backUpLoadParam(const std::string& fileName, const std::string& unpackParentDir,
                                    const std::string& packageDir) {
    logging::info("backUpLoadParam start");
    // The package is unpacked into a directory of the device's choosing and
    // checked whole on the way, before the model is touched: a package that
    // fails leaves the model as it was.
    m_refusedForSpace = false;
    m_refusedForItself = false;
    m_unpackFault = {};
    m_modelReset = false;
    m_loadZipFilePath = appendPath(packageDir, fileName);
    // A folder of this load's own: no other load unpacks into it or removes it.
    m_loadDirPath = scratch::makeDir(unpackParentDir, kBackUpLoadName);
    // A failed allocation ends the load anywhere: its folders go with it.
    const scratch::CRemovedIfThrown loadDirGoes(m_loadDirPath);
    if (m_loadDirPath.empty()) {
        const int error = errno;
        logging::error("{}: no folder to unpack {} into under {}: {}", "backUpLoadParam", m_loadZipFilePath,
                       unpackParentDir, std::strerror(error));
        if (error == ENOSPC || error == EDQUOT) m_refusedForSpace = true;
        return false;
    }
    logging::info("backUpLoadParam, m_loadZipFilePath:{}, m_loadDirPath:{}", m_loadZipFilePath, m_loadDirPath);
    std::string why;
    std::string importDir;
    const scratch::CRemovedIfThrown importDirGoes(importDir);
    const bool plainName = !fileName.empty() && fileName.find('/') == std::string::npos && fileName != "." &&
                           fileName != "..";
    bool checked = false;
    if (!plainName) {
        logging::error("{}: bad package name", "backUpLoadParam");
    } else {
        // Everything that can refuse the package runs before the reset;
        // one that holds two files of a category of one is refused.
        m_refuseTwins = true;
        checked = fitsFreeSpace(unpackParentDir) && unpackAndCheck(importDir) && stageImport();
        m_refuseTwins = false;
    }
    // The service stops: the load goes no further than the step it was in,
    // and the device stays as it was (the package is not at fault).
    if (checked && platform::workStopRequested()) {
        logging::error("backUpLoadParam stopped: the service stops, device unchanged");
        m_unpackFault = {ECANCELED, false};
        checked = false;
    }
    if (!checked) {
        const int fault = m_unpackFault.error;
        if (!m_unpackFault.ownRead && (fault == ENOSPC || fault == EDQUOT)) m_refusedForSpace = true;
        // The side that failed decides, never the errno: only a package
        // whose bytes were read and found wrong is refused for itself.
        m_refusedForItself = plainName && !m_refusedForSpace && fault == 0;
        m_unpackPrefetch.reset();
        if (!importDir.empty()) removeDirTree(importDir);
        removeDirTree(m_loadDirPath);
        logging::error("backUpLoadParam failed: package refused, device unchanged");
        return false;
    }
    // The model as it is, kept in a folder of this load's own: a load that
    // fails after the reset puts it back. Without it the load does not start.
    const std::string before = scratch::makeDir(unpackParentDir, kModelBeforeName);
    const scratch::CRemovedIfThrown beforeGoes(before);
    if (before.empty() && (errno == ENOSPC || errno == EDQUOT)) m_refusedForSpace = true;
    const bool kept = !before.empty() && writeModelTo(before + "/params");
    if (!kept || platform::workStopRequested()) {
        // A stop ends the copy between its files: said as the stop, not as a fault.
        if (platform::workStopRequested()) logging::error("backUpLoadParam stopped: the service stops, device unchanged");
        else logging::error("backUpLoadParam failed: the parameters in use could not be kept to go back to, device unchanged");
        m_unpackPrefetch.reset();
        if (!importDir.empty()) removeDirTree(importDir);
        removeDirTree(m_loadDirPath);
        if (!before.empty()) removeDirTree(before);
        return false;
    }
    // Every category the checked package holds must load: one that does
    // not (or is gone) fails the load, and nothing of it is saved.
    m_expectedCategories = presentCategories();
    uint8_t funcSwitch = 0;
    loopDoor().runAndWait([&] {
        funcSwitch = m_model.getDeviceParam().getFuncSwitch();
        carryOutModelEffects(handedModelServices(m_effects), m_model.resetDeviceParam(true, false, false, false, true));
    });
    m_modelReset = true;
    applyUnpacked();
    m_expectedCategories.clear();
    if (!importDir.empty()) removeDirTree(importDir);
    removeDirTree(m_loadDirPath);
    if (!m_missedCategories.empty()) {
        std::string names;
        for (const std::string& name : m_missedCategories) names += (names.empty() ? "" : ", ") + name;
        logging::error("backUpLoadParam failed: {} did not load; nothing of the load is saved", names);
        rollBack(before + "/params");
        removeDirTree(before);
        return false;
    }
    removeDirTree(before);
    // The hosts chose these parameters over any package held back at start-up.
    CSaveProcessorParamThread* thread = m_saveThread != nullptr ? m_saveThread : m_params.saveThread();
    if (thread != nullptr) thread->endHold();
    IParamInitServices* init = &handedParamInitServices(m_init);
    const bool dualBackup = (funcSwitch & 0x01) != 0;
    logging::info("backUpLoadParam end");
    FpgaParamBlockSet ids = getAllParamIds();
    std::vector<COutputGroup*> groups;
    loopDoor().runAndWait([&] {
        m_model.getDeviceParam().setDualDeviceBackup(dualBackup);
        m_model.updateLayerBackupMap();
        groups = m_model.getOutputGroups();
    });
    if (dualBackup) {
        ids.erase(EFpgaParamBlock::LayoutEnable);
        ids.erase(EFpgaParamBlock::Layout);
    }
    using B = EFpgaParamBlock;
    for (B block : {B::LogoParam, B::SubtitleParam, B::BackgroundParam}) ids.erase(block);
    init->writeFpgaParams(SFpgaParamWrite::ofEveryGroup(ids));
    initOsd();
    init->sendBackgroundImages(groups);
    init->writeFpgaParams(SFpgaParamWrite::ofEveryGroup({EFpgaParamBlock::PictureLayers}));
    return true;
}

void CLoadAllParam::initOsd() {
    logging::info("{}: init osd start", "initOsd");
    // The wait, not the loader, is the redraw's creator: a redraw that ends
    // after the wait gave up finds nobody to tell, however long it took.
    redrawOsdAndWait(handedParamInitServices(m_init), m_osdWait);
    logging::info("{}: init osd end", "initOsd");
}

bool CLoadAllParam::refillWorkDir(const std::string& package, uint32_t count, parampackage::CPackageMemory& memory) {
    CSaveProcessorParamThread* thread = m_saveThread;
    if (thread == nullptr) thread = m_params.saveThread();
    const std::string workDir = thread != nullptr ? thread->workDir() : CConfigure().getSaveParamTmpDir();
    const std::string packageDir = thread != nullptr ? thread->packageDir() : CConfigure().getSaveParamDir();
    bool refilled = false;
    {
        // The save thread writes the working directory only under this claim.
        std::optional<CSaveProcessorParamThread::DirHold> claim;
        if (thread != nullptr) claim.emplace(*thread);
        // The unpacked package becomes the working directory: moved when
        // both lie on one file system, copied otherwise.
        const std::string staging = workDir + "-loading";
        removeDirTree(staging);
        const size_t slash = workDir.rfind('/');
        if (slash != std::string::npos && slash > 0) CConfigure::ensureDir(workDir.substr(0, slash));
        if (renamePath(m_loadDirPath, staging) || copyDirTree(m_loadDirPath, staging)) {
            if (thread == nullptr || !thread->retireWorkDir()) removeDirTree(workDir);
            refilled = renamePath(staging, workDir);
        }
        if (!refilled) removeDirTree(staging);
    }
    removeDirTree(m_loadDirPath);
    // The next package is numbered above every package present.
    const int64_t highest = std::max<int64_t>(count, parampackage::highestPackageIdx(memory, packageDir));
    if (thread != nullptr) {
        thread->setSaveCount(static_cast<int>(highest + 1));
        if (!refilled) {
            logging::error("{}: working directory not refilled from {}, saving everything", "powerOnLoadParam",
                          package);
            thread->requestSave({ESaveKind::All});
        }
    }
    return refilled;
}

bool CLoadAllParam::powerOnLoadParam() {
    logging::info("powerOnLoadParam start");
    const std::string packageDir = m_packageDir.empty() ? CConfigure().getSaveParamDir() : m_packageDir;
    // What the load meets (unreadable packages, packages kept for files that
    // did not load) goes to the memory the saves after it prune with: that
    // of the save thread whose working directory it refills.
    CSaveProcessorParamThread* saveThread = m_saveThread != nullptr ? m_saveThread : m_params.saveThread();
    parampackage::CPackageMemory ownMemory;  // no save thread: no save prunes after this load
    parampackage::CPackageMemory& memory = saveThread != nullptr ? saveThread->packageMemory() : ownMemory;
    struct Candidate {
        uint32_t count;
        size_t order;
        std::string path;
    };
    std::vector<Candidate> candidates;
    for (const auto& [path, count] : parampackage::listPackages(memory, packageDir)) {
        logging::info("powerOnLoadParam saveCount={}", count);
        candidates.push_back({count, candidates.size(), path});
    }
    // Newest first; of two sharing a count the later listed goes first, but
    // both are tried.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.order > b.order;
    });
    m_heldBackPackage.clear();
    m_heldBackError = 0;
    // A folder of this load's own beside the configured name: a retry, or a
    // restore, never unpacks into it.
    const std::string unpackBase = m_unpackDir.empty() ? defaultUnpackDir() : m_unpackDir;
    m_loadDirPath = scratch::makeDir(getParentPath(unpackBase), std::filesystem::path(unpackBase).filename().string());
    const scratch::CRemovedIfThrown loadDirGoes(m_loadDirPath);
    if (m_loadDirPath.empty() && !candidates.empty()) {
        // The unpacking side's fault: the newest package is held, never passed over.
        const int error = errno;
        m_heldBackPackage = candidates.front().path;
        m_heldBackError = error;
        logging::log(m_retrying ? logging::Level::warn : logging::Level::critical,
                       fmt::format("{}: {} held back: no folder to unpack it into ({}); nothing is saved over it, "
                                   "the load is tried again",
                                   "powerOnLoadParam", m_heldBackPackage, std::strerror(error)));
        logging::info("powerOnLoadParam end");
        return false;
    }
    bool loaded = false;
    std::vector<std::string> refused;  // refused as they unpacked
    for (const Candidate& c : candidates) {
        // Read once: checked while it unpacks, loaded from the unpacked
        // directory, which then becomes the working directory.
        m_loadZipFilePath = c.path;
        std::string importDir;
        const scratch::CRemovedIfThrown importDirGoes(importDir);
        const bool ok = unpackAndCheck(importDir);
        if (ok) applyUnpacked();
        if (!importDir.empty()) removeDirTree(importDir);
        if (!ok) {
            removeDirTree(m_loadDirPath);
            // An older package would be saved over this one: none is tried.
            if (holdsBack(c.path, memory)) break;
            if (!m_unpackFault.ownRead) {
                logging::warn("{}: {} passed over: it does not load", "powerOnLoadParam", c.path);
            }
            if (m_unpackFault.error == 0) refused.push_back(c.path);
            continue;
        }
        // What did not load may still be whole in an older package: none of
        // them is pruned until the files that failed are saved anew.
        std::vector<std::string> older;
        for (const Candidate& o : candidates) {
            if (o.path != c.path && (o.count < c.count || (o.count == c.count && o.order < c.order))) {
                older.push_back(o.path);
            }
        }
        memory.keepUntilSaved(m_unloadedFiles, m_unloadedFiles.empty() ? std::vector<std::string>() : older);
        refillWorkDir(c.path, c.count, memory);
        logging::info("load param file success: {}", c.path);
        loaded = true;
        break;
    }
    // Defaults would be saved over every package: one that verifies where
    // it lies was refused for something that is not its own fault, so it
    // is held instead.
    for (const std::string& path : refused) {
        if (loaded || !m_heldBackPackage.empty()) break;
        if (!parampackage::verifyPackage(path)) continue;
        m_heldBackPackage = path;
        m_heldBackError = 0;
        logging::log(m_retrying ? logging::Level::warn : logging::Level::critical,
                       fmt::format("{}: {} held back: it did not unpack, yet it verifies where it lies; nothing is "
                                   "saved over it, the load is tried again",
                                   "powerOnLoadParam", path));
    }
    // The folder went to the working directory, or holds nothing of use.
    if (!m_loadDirPath.empty()) removeDirTree(m_loadDirPath);
    logging::info("powerOnLoadParam end");
    return loaded;
}

bool CLoadAllParam::holdsBack(const std::string& package, parampackage::CPackageMemory& memory) {
    if (m_unpackFault.error == 0) return false;
    if (!m_unpackFault.ownRead) {
        // Checked as it streams, nothing written: a refusal now is the
        // package's own, a failed read of it makes it unreadable.
        std::string why;
        parampackage::SPackageFault fault;
        if (!parampackage::verifyPackage(package, &why, &fault) && fault.error == 0) {
            logging::error("{}: {} refused: {}", "powerOnLoadParam", package, why);
            return false;
        }
        if (fault.ownRead) m_unpackFault = fault;
    }
    if (m_unpackFault.ownRead) {
        // No retry mends the storage under the package: it stays on disk,
        // never pruned, and the next older package loads.
        memory.rememberUnreadable(package);
        logging::error("{}: {} passed over: it cannot be read ({}); it is kept", "powerOnLoadParam", package,
                       std::strerror(m_unpackFault.error));
        return false;
    }
    m_heldBackPackage = package;
    m_heldBackError = m_unpackFault.error;
    const std::string text = fmt::format("{}: {} held back: it cannot be unpacked now ({}); nothing is saved over it, "
                                         "the load is tried again",
                                         "powerOnLoadParam", package, std::strerror(m_unpackFault.error));
    // Loud at start-up; each retry of the same hold says it more quietly.
    logging::log(m_retrying ? logging::Level::warn : logging::Level::critical, text);
    return true;
}
