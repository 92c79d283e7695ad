#pragma once
// A backup package imported by a host, loaded into the whole device model:
// a step the device jobs take without reaching the whole run-time state. The
// composition root binds the load to its state (backupImportOn) and hands
// it to the jobs (SJobLinks::backupImport); a test binds its own model.
// Called on the importing job's thread, which holds the whole-state lane.

#include <functional>
#include <string>

class CDeviceSimulatorHelper;
class ILoopDoor;
class IModelServices;
class IParamInitServices;
class IParamsServices;

// The package (packageDir/fileName) and what the load works with: the door
// onto the model's loop, the save and backup threads, where the effects of
// its resets are carried out and its FPGA writes, OSD redraw and pictures
// (null for any: the loader's unwired default).
struct SBackupImportRequest {
    std::string fileName;
    std::string unpackParentDir;
    std::string packageDir;
    ILoopDoor* loop = nullptr;
    IParamsServices* params = nullptr;
    IModelServices* effects = nullptr;
    IParamInitServices* init = nullptr;
};

struct SBackupImportResult {
    // Every category loaded whole.
    bool loaded = false;
    // The model was reset for the load (a failure after it left a model
    // that is not the stored one).
    bool modelReset = false;
    // The package was refused for its own bytes, not for a fault of the
    // side that unpacks or reads it.
    bool refusedForItself = false;
};

using BackupImportLoad = std::function<SBackupImportResult(const SBackupImportRequest&)>;

// The import's load bound to the model (CLoadAllParam::backUpLoadParam as
// an import); the model must outlive it.
BackupImportLoad backupImportOn(CDeviceSimulatorHelper& model);

// Runs the load handed, or, when none was (a wiring fault), the same load on
// a blank model, logged as a model not handed in.
SBackupImportResult runBackupImport(const BackupImportLoad& handed, const SBackupImportRequest& request);
