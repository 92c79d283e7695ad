#pragma once
// What the device jobs (process information, preset-scene load) reach: their
// view of the model (model/state/JobsModelView.h: read and changed only in
// their posts through the loop's door, also handed here), the load of an
// imported backup package into the whole model, and the services its effects
// are carried out through, the FPGA parameter writes (the driver's door), the
// router's send side, the uploads and saves, the package reader and USB-disk
// scan of the process-information jobs, and narrow interfaces of their
// siblings, handed by the composition root to the worker that runs them,
// which hands them to each job before it runs. A link left null answers
// with its unwired default (logged once, counted; the model a blank one,
// logged), so a job built without one loses nothing silently. Read-only
// once the job runs.

#include <functional>
#include <memory>

#include "core/FpgaParamWrite.h"
#include "core/FrameOutput.h"
#include "core/loop/LoopDoor.h"
#include "fpga/BatchNumbers.h"
#include "fpga/PreviewListSender.h"
#include "model/state/PresetCyclingPause.h"
#include "params/load/BackupImport.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"

class CParamBackUp;
class IJobsModelView;
class IModelServices;
class IParamInitServices;
class IParamsServices;
class IProcessJobServices;

struct SJobLinks {
    IJobsModelView* model = nullptr;
    ILoopDoor* loop = nullptr;                 // the main loop, where the model is read and changed
    IModelServices* effects = nullptr;         // where the model's effects are carried out
    IFpgaParamWrites* fpga = nullptr;          // parameter blocks to the FPGA driver
    IUploadRequests* uploads = nullptr;        // data blocks to the hosts
    ISaveRequests* saves = nullptr;            // save jobs to the save thread
    IPresetCyclingPause* cycling = nullptr;    // held while a job rewrites groups
    IPreviewListSender* previews = nullptr;    // the preview board's lists
    IParamsServices* params = nullptr;         // the save and backup threads a load works with
    IParamInitServices* init = nullptr;        // a load's FPGA writes, OSD redraw and pictures
    IProcessJobServices* processJobs = nullptr;  // the upgrade package reader, the USB-disk scan, the stop
    IFrameOutput* output = nullptr;            // the router's send side (the pictures' and vsync batches)
    // The backup thread, or null while it is not running (the export job).
    std::function<CParamBackUp*()> backUp;
    // The backup import's load into the whole model (params/load/BackupImport.h);
    // unset, it loads into a blank model, logged.
    BackupImportLoad backupImport;
    // The FPGA driver's batch numbers, which the jobs' batches take; left
    // as built, the links number their own batches from 0 (tests).
    std::shared_ptr<CFpgaBatchNumbers> batches = std::make_shared<CFpgaBatchNumbers>();

    ILoopDoor& loopDoor() const { return handedLoopDoor(loop); }
    IFpgaParamWrites& fpgaWrites() const { return fpga != nullptr ? *fpga : unwiredFpgaParamWrites(); }
    IUploadRequests& uploadRequester() const { return handedUploadRequests(uploads); }
    ISaveRequests& saveRequester() const { return saves != nullptr ? *saves : unwiredSaveRequestDefaults(); }
    IPresetCyclingPause& presetCycling() const { return cycling != nullptr ? *cycling : unwiredPresetCyclingPause(); }
    IPreviewListSender& previewLists() const { return previews != nullptr ? *previews : unwiredPreviewListSender(); }
    IParamsServices& paramsUpward() const;
    IModelServices& modelEffects() const;
    IProcessJobServices& processJobUpward() const;
    CParamBackUp* paramBackUp() const { return backUp ? backUp() : nullptr; }
    CFpgaBatchNumbers& batchNumbers() const { return *batches; }
    IFrameOutput& frameSender() const { return handedFrameOutput(output); }
    IJobsModelView& deviceModel() const;
};
