/*
 * Runs an import through a loader built for that one request and copies its outcome into a plain
 * result; the bound load and the fallback share this path.
 */
#include "params/load/BackupImport.h"

#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/load/LoadParam.h"

namespace {

SBackupImportResult loadInto(CDeviceSimulatorHelper& model, const SBackupImportRequest& request) {
    CLoadAllParam loader(model, request.loop, request.params, request.effects);
    loader.setIsImport(true);
    loader.setInitServices(request.init);
    SBackupImportResult result;
    // The load sets the two flags read below, so they are fetched after it; a false return can
    // still come with a model that was reset.
    result.loaded = loader.backUpLoadParam(request.fileName, request.unpackParentDir, request.packageDir);
    result.modelReset = loader.modelReset();
    result.refusedForItself = loader.refusedForItself();
    return result;
}

}  // namespace

BackupImportLoad backupImportOn(CDeviceSimulatorHelper& model) {
    return [&model](const SBackupImportRequest& request) { return loadInto(model, request); };
}

SBackupImportResult runBackupImport(const BackupImportLoad& handed, const SBackupImportRequest& request) {
    if (handed) return handed(request);
    // A job built without the load changes an empty model, never the device's.
    return loadInto(handedModel(nullptr, "backup import"), request);
}
