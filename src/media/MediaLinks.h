#pragma once
// What the picture, OSD, image-library and quick-file jobs reach: the model
// (read and changed only in their posts through the loop's door, also handed
// here) and the services its effects are carried out through, the FPGA parameter
// writes (the driver's door), the uploads to the hosts, the save requests and the worker pool a job queues its next
// step on, the router's send side and the protocol services (the image-library
// peer's connection). The composition root hands them to the media workers, which
// hand them to each job before it runs. A link left empty answers with its
// unwired default (an upload or a save is logged once and counted; a job is not
// queued; the model is a blank one, logged), so a job built without one loses
// nothing silently.

#include <chrono>
#include <functional>
#include <memory>

#include "core/FpgaParamWrite.h"
#include "core/FrameOutput.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/Worker.h"
#include "fpga/BatchNumbers.h"
#include "media/ImageLibTurn.h"
#include "media/QuickFileJobs.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "protocol/ProtocolServices.h"

class IMediaModelView;
class IModelServices;

struct SMediaLinks {
    IMediaModelView* model = nullptr;  // the run-time state as the jobs' view of it
    ILoopDoor* loop = nullptr;         // the main loop, where the model is read and changed
    IModelServices* effects = nullptr;  // where the model's effects are carried out
    IFpgaParamWrites* fpga = nullptr;  // parameter blocks to the FPGA driver
    IUploadRequests* uploads = nullptr;
    ISaveRequests* saves = nullptr;  // save jobs to the save thread
    // Queues a job on the worker pool; false when it was not queued.
    std::function<bool(const std::shared_ptr<CBaseEvent>&)> runJob;
    // The FPGA driver's batch numbers, which the jobs' batches take; left
    // as built, the links number their own batches from 0 (tests).
    std::shared_ptr<CFpgaBatchNumbers> batches = std::make_shared<CFpgaBatchNumbers>();
    // The image library's turn the library jobs take (app's one); left as
    // built, the links' jobs take a turn of their own.
    std::shared_ptr<SImageLibTurn> libraryTurn = std::make_shared<SImageLibTurn>();
    // The quick-file queue a job handed straight to a worker joins (app's
    // one); left as built, the links' own.
    QuickFileJobsPtr quickFiles = std::make_shared<SQuickFileJobs>();
    IFrameOutput* output = nullptr;         // the router's send side (thumbnails, the peer's requests, read steps)
    IProtocolServices* protocol = nullptr;  // the image-library peer's connection
    // How the image-library jobs wait between their polls of the peer:
    // null, sleeps that end when the service stops (a test shortens or
    // counts them).
    void (*libraryPause)(std::chrono::milliseconds) = nullptr;

    ILoopDoor& loopDoor() const { return handedLoopDoor(loop); }
    IFpgaParamWrites& fpgaWrites() const { return fpga != nullptr ? *fpga : unwiredFpgaParamWrites(); }
    IUploadRequests& uploadRequester() const { return handedUploadRequests(uploads); }
    ISaveRequests& saveRequester() const { return saves != nullptr ? *saves : unwiredSaveRequestDefaults(); }
    bool queueJob(const std::shared_ptr<CBaseEvent>& job) const { return runJob && runJob(job); }
    CFpgaBatchNumbers& batchNumbers() const { return *batches; }
    IFrameOutput& frameSender() const { return handedFrameOutput(output); }
    IProtocolServices& protocolLinks() const {
        return protocol != nullptr ? *protocol : unwiredProtocolServiceDefaults();
    }
    IMediaModelView& mediaModel() const;
    IModelServices& modelEffects() const;
};
