#pragma once
// A backup thread on a temporary data root: a hand-moved clock in a fixed
// zone (UTC), waits that are recorded and take a millisecond per second
// asked, the test's thread as the model's thread, recorded uploads and
// saves, and the image-library peer played by the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/backup/BackUpJob.h"
#include "params/backup/ParamBackUp.h"
#include "params/ParamsTestSupport.h"
#include "params/save/SaveRequest.h"
#include "protocol/PostChangeServices.h"
#include "support/FakeModelServices.h"
#include "support/FakeParamsServices.h"
#include "support/OwnModel.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

namespace backuptest {

// One upload request as the hosts would get it.
struct SUpload {
    std::string what;  // "blocks", "work" or "all"
    std::vector<uint16_t> codes;
    uint32_t workKind = 0;
    uint16_t requestId = 0;
    SFrameRoute route;
    // For "work": the kind's progress record when the upload was asked for.
    uint16_t progress = 0;
    uint16_t status = 0;
};

class Recorder final : public CUnwiredSaveRequests, public CUnwiredUploadRequests {
public:
    std::vector<SUpload> uploads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads;
    }
    int saveAlls() const { return m_saveAlls.load(); }
    // (progress, status) of the work uploads of one kind.
    std::vector<std::pair<uint16_t, uint16_t>> progressOf(uint32_t kind) const {
        std::vector<std::pair<uint16_t, uint16_t>> out;
        for (const SUpload& u : uploads()) {
            if (u.what == "work" && u.workKind == kind) out.emplace_back(u.progress, u.status);
        }
        return out;
    }

    bool requestSave(const SSaveRequest& r) override {
        if (r.kind == ESaveKind::All) m_saveAlls.fetch_add(1);
        return true;
    }

    void requestUpload(const SUploadRequest& r) override {
        const SReplyTarget o = r.reply;
        switch (r.kind) {
            case EUploadKind::Blocks:
                if (r.ids.empty()) add({"blocks", r.codes, 0, o.requestId, o.route});
                break;
            case EUploadKind::All: add({"all", {}, 0, o.requestId, o.route}); break;
            case EUploadKind::WorkProgress: {
                SUpload u{"work", r.codes, r.item, o.requestId, o.route};
                tagSDeviceWorkProcessInfo info;
                model->getDeviceParam().getDeviceWorkProcessInfo(
                    static_cast<EDeviceWorkStatus>(r.item), info);
                u.progress = info.progress;
                u.status = info.status;
                add(std::move(u));
                break;
            }
            default: break;
        }
    }

    // The model whose progress records a work upload reads.
    CDeviceSimulatorHelper* model = nullptr;

private:
    void add(SUpload u) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uploads.push_back(std::move(u));
    }
    mutable std::mutex m_mutex;
    std::vector<SUpload> m_uploads;
    std::atomic<int> m_saveAlls{0};
};

// 2026-03-10 00:00:00 UTC.
inline constexpr int64_t kDay0 = 1773100800;

inline int64_t at(int days, int hour, int minute, int second) {
    return kDay0 + days * 86400LL + hour * 3600LL + minute * 60LL + second;
}

// Links to the fakes the test hands around the given model and its loop's door.
inline SBackUpEnv backUpLinks(CDeviceSimulatorHelper& model, ILoopDoor& loop, const testsupport::HandedFakes& fakes) {
    return testsupport::withHandedLinksOnModel<SBackUpEnv>(fakes, model, loop);
}

// The product's own clock and waits and the device ready as given (the
// caller plays the model's thread, usually with a CInlineLoopDoor); no fakes.
inline SBackUpEnv productWaitsEnv(CDeviceSimulatorHelper& model, ILoopDoor& loop, bool ready) {
    SBackUpEnv env = backUpLinks(model, loop, {});
    env.isReady = [ready] { return ready; };
    return env;
}

class BackUpFixture : public ::testing::Test {
protected:
    BackUpFixture() {
        recorder.model = &own.state;
        params.reportModel = &own.state;
        params.models = &model;
    }

    void SetUp() override {
        paramtest::ensurePreviewBoard(own.tree);
        CDeviceSimulatorHelper* helper = &own.state;
        helper->setDeviceWorkStatus(EDeviceWorkStatus_BackUp, false);
        helper->setDeviceWorkStatus(EDeviceWorkStatus_Restore, false);
        SImageLibInfo& imageLib = helper->getDeviceParam().getImageLibInfo();
        imageLib.setPackZipState(0);
        imageLib.clearExportZipPath();
        imageLib.setCapacityValid(0);
        setSchedule(0, 0, 0, 0, 0, 0);
        backUp = std::make_unique<CParamBackUp>(makeEnv());
        params.backUp = backUp.get();
        // The peer: packing, then done with the zip it wrote.
        params.onExportImageLib = [this](uint32_t, bool, const std::string&) {
            if (!peerAnswers) return;
            SImageLibInfo& info = own.state.getDeviceParam().getImageLibInfo();
            info.setPackZipState(255);
            const std::string zip = root.at("/data/local/imageLibrary/imageLibrary.zip");
            createDirectories(root.at("/data/local/imageLibrary"));
            paramtest::writeFile(zip, "library bytes");
            info.setExportZipPath(zip);
            info.setPackZipState(peerFails ? 7 : 1);
        };
        params.onImportImageLib = [this] {
            own.state.getDeviceParam().getImageLibInfo().setCapacityValid(1);
        };
    }

    SBackUpEnv makeEnv() {
        SBackUpEnv env = backUpLinks(own.state, modelTurns, {.model = &model, .params = &params});
        env.uploads = &recorder;
        env.saves = &recorder;
        env.init = initServices;
        env.nowSeconds = [this] { return now.load(); };
        // Moves with the wall clock except when a test sets that clock.
        env.steadySeconds = [this] { return now.load() - clockSetBy.load(); };
        env.sleep = [this](std::chrono::milliseconds wait) {
            {
                std::lock_guard<std::mutex> lock(m_sleepMutex);
                sleeps.push_back(wait);
            }
            if (moveClockOnSleep) now += wait.count() / 1000;
            std::this_thread::sleep_for(std::chrono::microseconds(wait.count()));
        };
        env.utcOffsetSeconds = 0;
        env.isReady = [this] { return ready.load(); };
        return env;
    }

    static _stFrameWrapper& request() {
        static _stFrameWrapper wrapper(false);
        wrapper.route.fd = 0x1122334455667788LL;
        wrapper.route.serial = 0xA0A1A2A3A4A5A6A7ull;
        wrapper.route.udpAddress = 0xA8A9AAABu;
        wrapper.route.udpPort = 0xACAD;
        return wrapper;
    }
    static bool sameRoute(const SFrameRoute& r) { return r == request().route; }

    void setSchedule(uint8_t power, uint8_t frequency, int hour, int minute, int second, int64_t start) {
        CBasicData& basic = own.state.getDeviceParam();
        basic.setBackUpData(power, frequency,
                            static_cast<uint32_t>(hour) | (static_cast<uint32_t>(minute) << 8) |
                                (static_cast<uint32_t>(second) << 16));
        basic.setBackUpStartTime(start);
    }

    std::string dir(const std::string& devicePath) const { return root.at(devicePath); }
    std::string manualDir() const { return dir("/data/local/videoProcessor/backUpData/manualBackUp"); }
    std::string autoDir() const { return dir("/data/local/videoProcessor/backUpData/autoBackUp"); }
    std::string imageLibDir() const { return dir("/data/local/videoProcessor/backUpData/imageLibrary"); }
    static std::vector<std::string> namesIn(const std::string& d) {
        std::vector<std::string> names;
        for (const std::string& n : listDirectory(d)) {
            if (isRegularFile(d + "/" + n)) names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the pending job on the test's thread.
    bool runJob() { return backUp->runPendingJob(); }
    bool manualBackUp(const std::string& name, uint16_t requestId = 7) {
        backUp->setReplyTarget(SReplyTarget::of(request(), requestId));
        return backUp->requestManualBackUp(EBackUpJobType_Manual, name) && runJob();
    }

    // The case's model; first, so that it outlives the backup thread.
    testsupport::OwnModel own;
    // The test's thread plays the model's, for the backup thread too.
    CInlineLoopDoor modelTurns;
    testsupport::TempDataRoot root;
    Recorder recorder;
    testsupport::FakeParamsServices params;
    testsupport::FakeModelServices model;
    std::atomic<int64_t> now{at(0, 10, 0, 0)};
    // How far the wall clock was set (not run) so far.
    std::atomic<int64_t> clockSetBy{0};
    void setClock(int64_t to) {
        clockSetBy += to - now.load();
        now = to;
    }
    std::atomic<bool> ready{true};
    std::atomic<bool> moveClockOnSleep{false};
    bool peerAnswers = true;
    bool peerFails = false;
    std::vector<std::chrono::milliseconds> sleeps;
    std::unique_ptr<CParamBackUp> backUp;
    // The start-up steps a restore is handed (null: the unwired default).
    IParamInitServices* initServices = nullptr;

private:
    std::mutex m_sleepMutex;
};

}  // namespace backuptest
