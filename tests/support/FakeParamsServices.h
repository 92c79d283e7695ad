#pragma once
// A recording persistence service a test hands to what it builds (a load, a
// backup environment, a report frame, a job's links). The threads it hands
// out are the ones the test sets; the image-library requests are recorded and then passed to the
// hooks, where a test plays the peer. Thread-safe recording.

#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/CoreServices.h"
#include "model/DeviceModel.h"
#include "model/ModelServices.h"
#include "params/ParamsServices.h"
#include "protocol/ProtocolServices.h"
#include "support/FpgaDriver.h"

namespace testsupport {

class FakeParamsServices : public CUnwiredParamsServices {
public:
    void planNextAutoBackup() override { add(plans, 1); }
    CSaveProcessorParamThread* saveThread() override { return save; }
    CParamBackUp* paramBackUp() override { return backUp; }
    void initDone() override { add(initDones, 1); }
    void publishMonitorLoadParams(const std::string& text) override { add(monitorTexts, text); }
    void pauseRecvCapture(int milliseconds) override { add(capturePauses, milliseconds); }
    void exportImageLib(uint32_t backupId, bool isLocal, const std::string& path) override {
        add(imageLibExports, std::make_tuple(backupId, isLocal, path));
        if (onExportImageLib) onExportImageLib(backupId, isLocal, path);
    }
    void deleteImageLibBackUsage(uint32_t backupId) override { add(imageLibDeletes, backupId); }
    // What the FPGA's reports set off goes on to the model, core and
    // protocol fakes the test hands here, and is read there, as the running
    // service sends it on to the same owners.
    void requestUpload(const SUploadRequest& request) override { handedModelServices(models).requestUpload(request); }
    void publishBoardChange(uint8_t a, uint8_t b, uint8_t c) override {
        handedModelServices(models).publishBoardChange(a, b, c);
    }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override { return handedCoreServices(core).runJob(job); }
    // The reports read the model the case hands (none: a blank one,
    // logged), as app hands its own; a batch dropped by a load goes to the
    // tests' driver.
    CDeviceSimulatorHelper& fpgaReportModel() override { return handedModel(reportModel, "fake params services"); }
    void dropHeldFpgaParams(std::optional<uint8_t> groupIdx) override {
        if (groupIdx.has_value()) {
            fpgaDriver().dropBatch(*groupIdx);
        } else {
            fpgaDriver().dropAllBatches();
        }
    }
    CDeviceSimulatorHelper* reportModel = nullptr;
    // The newest report's part count goes to the tests' driver's detection.
    void reportBoardInfoPartCount(int32_t count) override {
        fpgaDriver().boardDetection().setReportedBoardInfoPartCount(count);
    }
    bool isCommunicationObject(const SFrameRoute& route, int object) override {
        return handedProtocolServices(protocol).isCommunicationObject(route, object);
    }
    void importImageLib() override {
        add(imageLibImports, 1);
        if (onImportImageLib) onImportImageLib();
    }

    // The model's services the uploads and board changes go on to, the core
    // services the jobs go to and the protocol services asked about a
    // route (null: their unwired defaults).
    IModelServices* models = nullptr;
    ICoreServices* core = nullptr;
    IProtocolServices* protocol = nullptr;
    CSaveProcessorParamThread* save = nullptr;
    CParamBackUp* backUp = nullptr;
    std::function<void(uint32_t, bool, const std::string&)> onExportImageLib;
    std::function<void()> onImportImageLib;
    // Read them once the code under test has returned.
    std::vector<int> plans;
    std::vector<int> initDones;
    std::vector<std::string> monitorTexts;
    std::vector<int> capturePauses;
    std::vector<std::tuple<uint32_t, bool, std::string>> imageLibExports;
    std::vector<uint32_t> imageLibDeletes;
    std::vector<int> imageLibImports;

private:
    template <typename V, typename T>
    void add(V& into, T&& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        into.push_back(std::forward<T>(value));
    }

    std::mutex m_mutex;
};

}  // namespace testsupport
