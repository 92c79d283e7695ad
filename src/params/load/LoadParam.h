#pragma once
// The parameter loaders: each finds its category's file in a parameter
// directory, reads and parses it off the model's thread (the large
// categories as parameter documents, parsed ahead while the package
// unpacked when they are large) and has the category's mapping apply the
// document on the model's thread. CLoadAllParam
// loads a whole package through an unpack folder of its own and offers the
// power-on load: every package of the persistent directory is tried, newest
// first, and the first that unpacks, verifies and loads refills the working
// directory and sets the next save count above every package present.
// Every loader is handed the part of the model its mappings apply the files
// to (and that it reads on the model's thread) - the device record, the
// security record, the board tree; or the whole run-time state where its
// work is state-wide, and the door onto that thread (the main loop; null:
// the unwired default) when it is built.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/workers/Worker.h"
#include "params/save/BaseSaveParam.h"
#include "params/directory/ParamFileOps.h"
#include "params/save/SaveRequest.h"

class CBaseStoreParam;
class CBasicData;
class CDeviceSimulator;
class CDeviceSimulatorHelper;
class ILoopDoor;
class CParamDoc;
class CParamPrefetch;
class CParamStaged;
class CSaveProcessorParamThread;
class IModelServices;
class IParamInitServices;
class IParamsServices;
class SSecurityInfo;

class CBaseLoadParam : public COpProcessorParamFile {
public:
    explicit CBaseLoadParam(ILoopDoor* loop) : m_loop(loop) {}
    CBaseLoadParam(ILoopDoor* loop, std::string zipPath, std::string dirPath)
        : m_loop(loop), m_loadZipFilePath(std::move(zipPath)), m_loadDirPath(std::move(dirPath)) {}
    ~CBaseLoadParam() override = default;

    virtual bool loadParam() = 0;

    // The whole file parsed as one JSON value; false (logged) when it cannot
    // be opened or is not valid JSON.
    static bool readJsonFile(const std::string& path, nlohmann::json& out);
    // Whether a file of a parameter directory (name relative to it) belongs
    // to a category read as a parameter document (those that run to
    // megabytes: the basic file and the preset-scene files).
    static bool isDocumentFile(const std::string& relativeName);
    // Whether a file of a parameter directory (name relative to it) is an
    // output group's file (outputGroup/og…/ogParam…), which the prefetch
    // reads ahead into the JSON library's value its mapping takes.
    static bool isGroupFile(const std::string& relativeName);

    // Files parsed ahead while the package unpacked (none by default).
    void setPrefetch(CParamPrefetch* prefetch) { m_prefetch = prefetch; }
    // Where the loader lists each file that is there and did not load (none
    // by default).
    void setFailedFiles(std::vector<std::string>* failed) { m_failedFiles = failed; }
    // One stored file as its writer's reader copied it (path and bytes):
    // the loader parses these bytes instead of reading the directory, which
    // the writer may be changing meanwhile.
    void setStoredFile(std::string path, std::string text) {
        m_givenPath = std::move(path);
        m_givenText = std::move(text);
        m_given = true;
    }

protected:
    // Applies a parsed document with the mapping on the model's thread.
    bool applyOnModel(CBaseStoreParam& store, nlohmann::json& doc);
    // A large category's file as a parameter document: the parse made ahead
    // of time, or the file read and parsed now; false (logged as
    // readJsonFile logs) when it cannot be read or is not valid JSON.
    // staged (when given) gets what was read ahead from the parse, if anything.
    bool readDocument(const std::string& path, CParamDoc& out, std::unique_ptr<CParamStaged>* staged = nullptr);
    // readJsonFile for a file the prefetch may have read ahead (a group
    // file): the value read there, or the file read and parsed now; logs
    // and answers as readJsonFile does.
    bool readJsonAhead(const std::string& path, nlohmann::json& out);

    void noteFailedFile(const std::string& path) {
        if (m_failedFiles != nullptr) m_failedFiles->push_back(path);
    }
    // readJsonFile, or the given bytes for the given file's path.
    bool readStoredJson(const std::string& path, nlohmann::json& out);
    // The door onto the model's thread.
    ILoopDoor& loopDoor() const;
    // The door onto the model's thread it was handed (the part of the model
    // the files are applied to is each loader's own).
    ILoopDoor* m_loop;
    bool m_given = false;
    std::string m_givenPath;
    std::string m_givenText;

    std::string m_loadZipFilePath;
    std::string m_loadDirPath;
    CParamPrefetch* m_prefetch = nullptr;
    std::vector<std::string>* m_failedFiles = nullptr;
};

// One category file found by a finder of the directory, applied by a mapping.
class CLoadBasicParam : public CBaseLoadParam {
public:
    // device: the record the basic file replaces; services: where a loaded
    // backup schedule plans the next automatic backup (null: the unwired
    // default).
    CLoadBasicParam(CBasicData& device, ILoopDoor* loop, const std::string& dir, bool isImport,
                    IParamsServices* services = nullptr)
        : CBaseLoadParam(loop, "", dir), m_device(device), m_services(services), m_isImport(isImport) {}
    bool loadParam() override;

private:
    CBasicData& m_device;
    IParamsServices* m_services;
    bool m_isImport;
};

class CLoadSecurityParam : public CBaseLoadParam {
public:
    CLoadSecurityParam(SSecurityInfo& security, ILoopDoor* loop, const std::string& dir)
        : CBaseLoadParam(loop, "", dir), m_security(security) {}
    bool loadParam() override;

private:
    SSecurityInfo& m_security;
};

class CLoadPreviewBoardParam : public CBaseLoadParam {
public:
    // tree: the board tree holding the preview board.
    CLoadPreviewBoardParam(CDeviceSimulator& tree, ILoopDoor* loop, const std::string& dir)
        : CBaseLoadParam(loop, "", dir), m_tree(tree) {}
    bool loadParam() override;

private:
    CDeviceSimulator& m_tree;
};

// The board files: every file of the board directory, or the one file of a
// board (the hot-plug load). Each file's own header names the board it is
// applied to; a file that cannot be read or does not load leaves its board
// untouched.
class CBaseLoadBoardParam : public CBaseLoadParam {
public:
    // tree: the board tree holding the boards.
    CBaseLoadBoardParam(CDeviceSimulator& tree, ILoopDoor* loop, const std::string& dir)
        : CBaseLoadParam(loop, "", dir), m_tree(tree), m_loadAll(true) {}
    CBaseLoadBoardParam(CDeviceSimulator& tree, ILoopDoor* loop, const std::string& dir, uint16_t slot,
                        uint8_t boardType)
        : CBaseLoadParam(loop, "", dir), m_tree(tree), m_slot(slot), m_boardType(boardType), m_loadAll(false) {}

protected:
    // The files to apply from the board directory `subdir`; false when the
    // one board asked for has no file (`what` names the board kind).
    bool boardFiles(const char* subdir, const char* what, std::vector<std::string>& files) const;

    CDeviceSimulator& m_tree;

private:
    uint16_t m_slot = 0;
    uint8_t m_boardType = 0;
    bool m_loadAll;
};

class CLoadInputBoardParam : public CBaseLoadBoardParam {
public:
    using CBaseLoadBoardParam::CBaseLoadBoardParam;
    // True when every file read was applied (an empty directory too).
    bool loadParam() override;
};

class CLoadOutputBoardParam : public CBaseLoadBoardParam {
public:
    using CBaseLoadBoardParam::CBaseLoadBoardParam;
    bool loadParam() override;
};

// The hot-plug load of one board (board: InputBoard or OutputBoard with its
// slot and type, or PreviewBoard) from the save thread's working directory,
// its file copied under the writer's lock (CSaveProcessorParamThread::
// readStoredBoardFile), parsed and applied here. A board whose save is
// pending keeps the values the hosts were shown; one whose file cannot be
// read keeps what it holds and its saves keep the stored file; a missing
// file leaves the board's defaults. Without a save thread, dir is read as is.
// tree: the board tree holding the board, loop the door onto its thread.
// Not on the model's thread.
void loadPluggedBoardParam(CDeviceSimulator& tree, ILoopDoor* loop, CSaveProcessorParamThread* thread,
                           const SSaveRequest& board, const std::string& dir);

// The monitoring settings: the file's whole text goes to the monitoring
// service and into the model. The text is kept by the run-time state itself
// (no part of it holds the text), so the loader is handed the state.
class CLoadMonitorParam : public CBaseLoadParam {
public:
    // services: where the text goes to the monitoring service (null: the
    // unwired default, logged once).
    CLoadMonitorParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, const std::string& dir,
                      IParamsServices* services = nullptr);
    bool loadParam() override;

private:
    CDeviceSimulatorHelper& m_model;
    IParamsServices& m_params;
};

// Every output group of the directory: the model's groups are removed
// first, then each group file and each group's preset-scene file is
// applied. A file that does not parse or load makes the result false; the
// other files still load. Handed the whole run-time state: it clears the
// state's group list and builds groups linked to the state.
class CLoadOutputGroupParam : public CBaseLoadParam {
public:
    // services: where the ids hosts held for the groups are dropped and
    // restored quick files registered; effects: where the model's effects
    // of the groups' removal are carried out (null for either: the unwired
    // default, logged once).
    CLoadOutputGroupParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, const std::string& dir,
                          IParamsServices* services = nullptr, IModelServices* effects = nullptr);
    bool loadParam() override;

private:
    CDeviceSimulatorHelper& m_model;
    IParamsServices& m_params;
    IModelServices& m_effects;
};

// The image library a package carries: copied into the peer's store, which
// is then asked to import it (its answer makes the record valid again).
class CLoadImageLibFileParam : public CBaseLoadParam {
public:
    // services: where the peer is asked to import (null: the unwired
    // default, logged once).
    // device: the record holding the image library's record.
    CLoadImageLibFileParam(CBasicData& device, ILoopDoor* loop, const std::string& dir,
                           IParamsServices* services = nullptr);
    bool loadParam() override;

private:
    CBasicData& m_device;
    IParamsServices& m_params;
};

class CLoadAllParam : public CBaseLoadParam {
public:
    // services: the save thread the load refills and releases, the backup
    // thread's choice about the image library, and what the output groups'
    // load tells above; effects: where the model's effects of its resets are
    // carried out (null for either: the unwired default, logged once: no save
    // thread, the image library left out). Handed the whole run-time state:
    // it resets and replaces the state whole (every category, the layer
    // backups, its kept copy written and loaded back).
    CLoadAllParam(CDeviceSimulatorHelper& model, ILoopDoor* loop, IParamsServices* services = nullptr,
                  IModelServices* effects = nullptr);
    ~CLoadAllParam() override;

    void setIsImport(bool isImport) { m_isImport = isImport; }
    // Loads the package m_loadZipFilePath through m_loadDirPath; the unpacked
    // directory never outlives the call.
    bool loadParam() override;
    // Tries the packages of the persistent directory from the newest down;
    // true when one loaded. A package that cannot be unpacked for a fault of
    // the unpacking side (no space, no descriptors, a read-only or failing
    // temporary directory, no memory) but verifies as it streams, or cannot
    // even be checked for such a fault, is not bad: the load stops there
    // without loading an older one, and heldBackPackage() names it, so that
    // nothing is saved over it until a later load. A package whose own
    // reads fail is unreadable: passed over, kept on disk, never pruned.
    bool powerOnLoadParam();
    // The package the last power-on load stopped at, or "", and the errno
    // of the fault that stopped it.
    const std::string& heldBackPackage() const { return m_heldBackPackage; }
    int heldBackError() const { return m_heldBackError; }
    // A retry of a hold: its "held back" line is a warning, not critical.
    void setRetrying(bool retrying) { m_retrying = retrying; }
    // Loads a backup package (packageDir/fileName, a plain name) on the
    // running device. The package is verified, unpacked into a folder of
    // this load's own under unpackParentDir, checked and staged (every file
    // parsed, the basic file read whole, the web data imported when
    // importing) before the model is reset: a package that fails any of
    // that leaves the model untouched. The model in use is kept (written
    // into a folder of its own) before the reset: a category the package
    // holds that then does not load fails the load, and the kept model is
    // loaded back. True when the backup loaded, every category whole.
    // One at a time: the caller holds the whole-state lane.
    bool backUpLoadParam(const std::string& fileName, const std::string& unpackParentDir,
                         const std::string& packageDir);
    // Bytes a backup may leave free on the file system it unpacks into, at
    // least: what saves need once it is loaded.
    static constexpr uint64_t kSaveReserveBytes = 64ull << 20;
    // The free bytes of the file system holding a directory (statvfs by
    // default; tests set their own).
    using FreeSpaceProbe = std::function<bool(const std::string& dir, uint64_t& freeBytes)>;
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }
    // Posts the OSD redraw and waits for it (at most 20 s by default).
    void initOsd();
    void setOsdWait(std::chrono::milliseconds wait) { m_osdWait = wait; }
    // Waits (100 ms steps, at most 90 s) for the peer to report the image
    // library valid again.
    bool waitImageLibInit();
    // The pause of waitImageLibInit (platform::sleepFor by default).
    void setSleeper(std::function<void(std::chrono::milliseconds)> sleeper) { m_sleep = std::move(sleeper); }

    // Directories and the save thread; by default the configured ones and
    // the services' save thread.
    void setPackageDir(const std::string& dir) { m_packageDir = dir; }
    void setUnpackDir(const std::string& dir) { m_unpackDir = dir; }
    void setSaveThread(CSaveProcessorParamThread* thread) { m_saveThread = thread; }
    // What a backup load asks of the start-up services (its FPGA writes,
    // the OSD redraw, the background pictures); null: the unwired default.
    void setInitServices(IParamInitServices* services) { m_init = services; }

    // The fixed directory packages are unpacked into (inside the device's
    // temporary directory), whatever a package is named.
    static std::string defaultUnpackDir();
    // Removes the unpack folders of loads a kill interrupted: those of the
    // power-on load (beside unpackDir, or the default) and of restores and
    // imports (in the temporary directory). At start, before any load.
    static void sweepLeftovers(const std::string& unpackDir);
    // Whether the last backUpLoadParam was refused for want of space where
    // it unpacks (the package itself may be good: worth keeping to retry).
    bool refusedForSpace() const { return m_refusedForSpace; }
    // Whether the last backUpLoadParam refused the package for its own
    // bytes, read and found wrong: the one failure after which a host's
    // upload is done with. A fault of either side's reads or writes (no
    // room, no descriptors, an I/O error, a read of the package that
    // failed) says nothing about the package.
    bool refusedForItself() const { return m_refusedForItself; }
    // Whether the last backUpLoadParam reset the model (it got past every
    // check): a failure after that puts back the model it kept before the
    // reset, and nothing of the load may be saved.
    bool modelReset() const { return m_modelReset; }

private:
    // memory: the one the load records into (and names packages through).
    bool refillWorkDir(const std::string& package, uint32_t count, parampackage::CPackageMemory& memory);
    // After an unpack that failed: whether the package is kept for a later
    // load (the unpack met a fault of the device and the package is not
    // known to be bad). One unreadable is remembered in memory.
    bool holdsBack(const std::string& package, parampackage::CPackageMemory& memory);
    // Unpack with the package's checks, web data to the import directory
    // and (importing) the web import check.
    bool unpackAndCheck(std::string& importDir);
    // Files of the unpacked directory that share a category of one file:
    // refused (m_refuseTwins: a restore or an import), or all but the one
    // the later save wrote left out, with a warning. False when refused, or
    // when one could not be left out (m_unpackFault then tells why).
    bool settleTwinFiles();
    bool m_refuseTwins = false;
    // Whether the backup fits where it unpacks (its web data twice: it is
    // copied to the web import directory too), a reserve for saves left.
    bool fitsFreeSpace(const std::string& unpackParentDir);
    FreeSpaceProbe m_freeSpace;
    bool m_refusedForSpace = false;
    bool m_refusedForItself = false;
    // What an import must pass before the model is reset: every parameter
    // file parses, the basic file reads whole, and (importing) the web
    // database import.
    bool stageImport();
    // A large file checked as its loader will read it, leaving a parse made
    // while the package unpacked for the loader: that parse, or `own` read
    // and parsed now; null when it cannot be read or is not valid JSON.
    const CParamDoc* viewDocument(const std::string& path, CParamDoc& own);
    // The image library (unless skipped) and every category; a category that
    // is missing or does not load keeps what the model held. The files that
    // are there and did not load go to m_failedFiles (relative paths).
    void applyUnpacked();
    std::vector<std::string> m_unloadedFiles;
    // The categories whose files the unpacked directory holds now.
    std::vector<std::string> presentCategories() const;
    // The categories the apply must load (a backup load: those the checked
    // package holds), and those of them it did not.
    std::vector<std::string> m_expectedCategories;
    std::vector<std::string> m_missedCategories;
    bool m_modelReset = false;
    // The model written as a parameter directory (a save of everything, not
    // packed); false when it could not be.
    bool writeModelTo(const std::string& dir);
    // After a load that failed past the reset: the model reset again and
    // loaded from what writeModelTo kept.
    void rollBack(const std::string& dir);
    bool m_rollingBack = false;
    void sleep(std::chrono::milliseconds wait);

    std::function<void(std::chrono::milliseconds)> m_sleep;
    // The large files of the package being loaded, parsed while it unpacks;
    // lives from the unpack to the end of the apply.
    std::unique_ptr<CParamPrefetch> m_unpackPrefetch;
    std::chrono::milliseconds m_osdWait{std::chrono::seconds(20)};
    // The fault of the device that stopped the last unpack (error 0: none).
    parampackage::SPackageFault m_unpackFault;
    std::string m_heldBackPackage;
    int m_heldBackError = 0;
    bool m_retrying = false;

    bool m_isImport = false;
    std::string m_packageDir;
    std::string m_unpackDir;
    CSaveProcessorParamThread* m_saveThread = nullptr;
    IParamInitServices* m_init = nullptr;
    CDeviceSimulatorHelper& m_model;
    IParamsServices& m_params;
    IModelServices* m_effects = nullptr;
};
