#pragma once
// What parameter persistence needs from above: the save and backup threads
// that the composition root holds (loading the basic file plans the next
// automatic backup; the start-up job saves through the save thread and lets
// the background threads know it is done). The composition root hands its
// implementation to the threads, loads, jobs and report frames it builds;
// one handed none takes the unwired default, which logs and counts the
// call. Thread-safe (see util/Service.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/UploadRequest.h"
#include "util/Service.h"

class CBaseEvent;
class CDeviceSimulator;
class CDeviceSimulatorHelper;
class CPassThroughGate;
class CSaveProcessorParamThread;
class CParamBackUp;
class ISaveRequests;
struct SFrameRoute;

class IParamsServices {
public:
    virtual ~IParamsServices() = default;
    // Plans the next automatic backup from the device record's schedule.
    virtual void planNextAutoBackup() = 0;
    // The one save thread; null before it exists.
    virtual CSaveProcessorParamThread* saveThread() = 0;
    // The one backup thread; null before it exists.
    virtual CParamBackUp* paramBackUp() = 0;
    // The start-up initialisation has finished.
    virtual void initDone() = 0;
    // Hands the stored monitoring settings to the monitoring service
    // ("MonitorInfoLoadParams").
    virtual void publishMonitorLoadParams(const std::string& text) = 0;
    // Switches monitoring on or off (the working-mode change): bytes switch,
    // receiving-card capture, device capture, board capture, first lowest.
    virtual void switchMonitoring(uint32_t value) = 0;
    // The file path of an output group's registered quick file; false when
    // the group has none (and unwired).
    virtual bool quickFilePath(uint8_t groupIdx, std::string& path) = 0;
    // Registers a restored quick file for the group (replacing its state).
    virtual void registerQuickFile(uint8_t groupIdx, const std::string& path) = 0;

    // Requests to the image-library peer; no answer is awaited here, the
    // peer's answers set the image-library record of the model. Any thread.
    virtual void exportImageLib(uint32_t backupId, bool isLocalBackup, const std::string& localBackupPath) = 0;
    virtual void deleteImageLibBackUsage(uint32_t backupId) = 0;
    virtual void importImageLib() = 0;
    // Holds the monitoring service's receiver capture off for that long, so
    // that it does not disturb an exchange with the receiving cards.
    virtual void pauseRecvCapture(int milliseconds) = 0;

    // What the FPGA's reports (params/fpga_reports) set off above this
    // module: the changed blocks to the hosts (any thread), a board change
    // to monitoring, the start-up job on the worker pool (false when it was
    // not queued), and whether a reply route is a host's communication
    // object (the monitoring peer's is not paused for).
    virtual void requestUpload(const SUploadRequest& request) = 0;
    virtual void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) = 0;
    virtual bool runJob(const std::shared_ptr<CBaseEvent>& job) = 0;
    virtual bool isCommunicationObject(const SFrameRoute& route, int object) = 0;
    // The model the FPGA's reports are read into and react on (the one the
    // FPGA driver builds from); loop thread. The whole state: the status
    // report's reactions are the state's own.
    virtual CDeviceSimulatorHelper& fpgaReportModel() = 0;
    // The board tree of that model, for the reports that read the tree
    // alone (the IP-board report): fpgaReportModel()'s.
    CDeviceSimulator& fpgaReportTree();
    // The receiving cards' gate of that model, for the report that answers
    // them alone: fpgaReportModel()'s.
    CPassThroughGate& fpgaReportRcvCardGate();
    // The part count of the newest status report, which the FPGA driver's
    // all-boards detection requests cycle through; loop thread.
    virtual void reportBoardInfoPartCount(int32_t count) = 0;

    // What a load of output groups tells the FPGA driver: the ids a host
    // held for a group's open batch are forgotten, for one group or, with
    // none named, for every group (the groups were loaded afresh).
    virtual void dropHeldFpgaParams(std::optional<uint8_t> groupIdx) = 0;
};

// Whether the stored settings are held back (the power-on load waits for a
// package it could not unpack): a change of them made now would be undone
// when that package loads, so every path that changes them refuses it. Asked
// of the save thread of the services handed in (none: not held).
bool storedSettingsHeld(IParamsServices& services);
service::CUnwired& unwiredParamsServices();

// The unwired default: logs "params service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and override
// what they record.
class CUnwiredParamsServices : public IParamsServices {
public:
    void planNextAutoBackup() override { note("planNextAutoBackup"); }
    CSaveProcessorParamThread* saveThread() override {
        note("saveThread");
        return nullptr;
    }
    CParamBackUp* paramBackUp() override {
        note("paramBackUp");
        return nullptr;
    }
    void initDone() override { note("initDone"); }
    void publishMonitorLoadParams(const std::string&) override { note("publishMonitorLoadParams"); }
    void switchMonitoring(uint32_t) override { note("switchMonitoring"); }
    bool quickFilePath(uint8_t, std::string&) override {
        note("quickFilePath");
        return false;
    }
    void registerQuickFile(uint8_t, const std::string&) override { note("registerQuickFile"); }
    void exportImageLib(uint32_t, bool, const std::string&) override { note("exportImageLib"); }
    void deleteImageLibBackUsage(uint32_t) override { note("deleteImageLibBackUsage"); }
    void importImageLib() override { note("importImageLib"); }
    void pauseRecvCapture(int) override { note("pauseRecvCapture"); }
    void requestUpload(const SUploadRequest&) override { note("requestUpload"); }
    void publishBoardChange(uint8_t, uint8_t, uint8_t) override { note("publishBoardChange"); }
    bool runJob(const std::shared_ptr<CBaseEvent>&) override {
        note("runJob");
        return false;
    }
    bool isCommunicationObject(const SFrameRoute&, int) override {
        note("isCommunicationObject");
        return false;
    }
    // A blank model (logged by the model's own fallback).
    CDeviceSimulatorHelper& fpgaReportModel() override;
    void reportBoardInfoPartCount(int32_t) override { note("reportBoardInfoPartCount"); }
    void dropHeldFpgaParams(std::optional<uint8_t>) override { note("dropHeldFpgaParams"); }

protected:
    static void note(const char* operation) { unwiredParamsServices().note(operation); }
};

// The blocking form of a save of everything, the queued one being
// requestSave({ESaveKind::All}) on any save requester: written before it
// returns (a restore, an import reports done only then): true once the package is on disk, false when it
// was not written (the save thread keeps and retries the jobs). Not on the
// model's thread. Through the save thread of the services handed in;
// without one the request goes to the requester handed in as any other.
bool saveAllParamNow(IParamsServices& services, ISaveRequests& saves);

// Whether a load leaves the image library out: the backup thread's choice
// (a host's restore or import of a backup with its library asks for it);
// left out without a backup thread (null: not built yet).
bool imageLibLoadSkipped(const CParamBackUp* backUp);

// The one unwired default, for an implementation that forwards an operation
// whose owner is not built yet.
CUnwiredParamsServices& unwiredParamsServiceDefaults();

// The services an object was handed, or the unwired default when it was
// handed none (null).
IParamsServices& handedParamsServices(IParamsServices* handed);
