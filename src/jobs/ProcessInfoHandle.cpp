/*
 * Runs a stored callback as a pool job and holds two long job bodies, the start-up progress and
 * the slow part of the factory reset. The worker hands its links to the handle and then calls
 * run(), which uses the callback up. Both bodies change progress and busy flags through the loop
 * door and then request an upload, so that hosts are told of a value the model has been given.
 * Each clears the busy flag of its work kind before it goes on to remove files.
 */
#include "jobs/ProcessInfoHandle.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include "platform/Thread.h"

#include "platform/Log.h"

#include "jobs/ProcessJobServices.h"
#include "jobs/WorkProgressUpload.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/JobsModelView.h"
#include "model/state/DeviceWorkStatus.h"
#include "platform/Platform.h"
#include "platform/Sleep.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Configure.h"
#include "util/FileUtils.h"
#include "util/Network.h"

namespace {

constexpr const char* kWebBackupScript = "/system/web/jetty/webapps/ROOT/web2_backup.sh";

// A job never writes the model: its progress and busy flags are set on the loop.
void storeProgress(ILoopDoor& loop, IJobsModelView& model, EDeviceWorkStatus kind, uint16_t progress, uint16_t status) {
    tagSDeviceWorkProcessInfo info;
    info.progress = progress;
    info.status = status;
    // The closure borrows info and kind from this call, so it relies on runModelWork having run it
    // by the time it returns.
    loop.runModelWork([&] { model.setWorkProgress(kind, info); });
}

void setBusy(ILoopDoor& loop, IDeviceWorkState& model, EDeviceWorkStatus kind, bool busy) {
    loop.runModelWork([&] { model.setDeviceWorkBusy(kind, busy); });
}

void uploadProgress(IUploadRequests& uploads, const SReplyTarget& origin, EDeviceWorkStatus kind) {
    uploads.requestUpload(workProgressUpload(kind, origin));
}

}  // namespace

CProcessInfoHandle::CProcessInfoHandle() : CBaseEvent(kJobType, nullptr) {}

void CProcessInfoHandle::setCallback(std::function<void()> callback, const SProcessInfoParam& param) {
    m_callback = std::move(callback);
    m_processParam = param;
}

void CProcessInfoHandle::run() {
    if (!m_callback) {
        logging::error("CProcessInfoHandle::{} : callback function is nullptr", "run");
        return;
    }
    m_callback();
    // A job runs once; whatever its callback held (its own handle, say) goes.
    m_callback = nullptr;
}

void CProcessInfoHandle::pause(std::chrono::milliseconds wait) {
    if (m_sleep) {
        m_sleep(wait);
    } else {
        platform::sleepFor(wait);
    }
}

namespace {

// Progress counts in hundredths of a percent: 300 is 3 %, and at a tick every half second the way
// from 0 to 6000 takes 20 ticks, about ten seconds.
constexpr uint16_t kStartupFastStep = 300;
constexpr uint16_t kStartupReady = 6000;
constexpr uint16_t kStartupSlowStep = 50;
// The last value a slow step may start from: 9949 + 50 gives 9999, still short of done. Counting
// from 6000 in steps of 50, the estimate stops at 9950 and is sent again unchanged on each tick.
constexpr uint16_t kStartupSlowLast = 9949;
constexpr uint16_t kStartupFinalStep = 400;
constexpr uint16_t kStartupFinalFrom = 9600;
constexpr uint16_t kStartupDone = 10000;

// A one-time file of the system partition, removed with the partition
// writable for that moment.
bool removeSystemFile(const std::string& file, const char* mountPoint) {
    if (!isRegularFile(file)) return false;
    platform::runShellCommand(std::string("mount -o rw,remount ") + mountPoint);
    removeRegularFile(file);
    platform::runShellCommand(std::string("mount -o ro,remount ") + mountPoint);
    platform::runShellCommand("sync");
    return true;
}

}  // namespace

void CProcessInfoHandle::readinessTick() {
    constexpr std::chrono::milliseconds kTick{500};
    // The tick paces an estimate while the device gets ready; it is not a
    // hardware wait, so development mode keeps it whole rather than spin.
    if (m_sleep) {
        m_sleep(kTick);
    } else {
        platform::sleepUnscaled(kTick);
    }
}

void CProcessInfoHandle::devicesStartingInfo() {
    using namespace std::chrono_literals;
    logging::info("{}: start-up task", "devicesStartingInfo");
    IJobsModelView& model = m_links.deviceModel();
    const SReplyTarget origin = replyTarget();
    IUploadRequests& uploads = m_links.uploadRequester();
    IProcessJobServices& services = m_links.processJobUpward();
    const SUploadRequest progressBlock = withReply({.codes = {DB_DeviceStartupProgress}}, origin);
    setBusy(m_links.loopDoor(), model, EDeviceWorkStatus_Startup, true);
    uint16_t value = model.startupProgress();
    auto show = [&](uint16_t next) {
        // The local value moves first, since the closure reads it by reference, and the upload
        // comes last so that it follows the model's change.
        value = next;
        m_links.loopDoor().runModelWork([&] { model.recordStartupProgress(value); });
        uploads.requestUpload(progressBlock);
    };
    // A service stopped before the device got ready ends the job here.
    auto stopping = [&] {
        if (!services.shuttingDown()) return false;
        logging::info("{}: stopped before the device was ready", "devicesStartingInfo");
        // An early end must clear the busy flag itself, because the clearing further down is not
        // reached.
        setBusy(m_links.loopDoor(), model, EDeviceWorkStatus_Startup, false);
        return true;
    };
    // Fast while the parameters load, as long as they are not ready.
    while (value < kStartupReady) {
        show(static_cast<uint16_t>(value + kStartupFastStep));
        readinessTick();
        // Readiness is looked at before the stop: a device found ready is shown at 6000 and goes
        // on even while the service is stopping.
        if (model.paramsReady()) {
            show(kStartupReady);
            break;
        }
        if (stopping()) return;
    }
    // Slow until ready, never reaching 100 % before it.
    value = std::max(value, kStartupReady);
    // Runs at least once, so a device that is ready already still shows one slow step and waits
    // one tick.
    do {
        show(value <= kStartupSlowLast ? static_cast<uint16_t>(value + kStartupSlowStep) : value);
        readinessTick();
        if (!model.paramsReady() && stopping()) return;
    } while (!model.paramsReady());
    // From 6050 nine steps reach 9650 in about 1.8 seconds; from 9950 there is nothing left to do
    // here and 10000 follows at once.
    while (value < kStartupFinalFrom) {
        show(static_cast<uint16_t>(value + kStartupFinalStep));
        pause(200ms);
    }
    // Done is stored and the busy flag cleared first, so that the request for both blocks follows
    // both changes.
    m_links.loopDoor().runModelWork([&] { model.recordStartupProgress(kStartupDone); });
    setBusy(m_links.loopDoor(), model, EDeviceWorkStatus_Startup, false);
    uploads.requestUpload(withReply({.codes = {DB_DeviceStartupProgress, DB_ProcessorBasicInfo}}, origin));
    m_links.presetCycling().resumePresetCycling();

    CConfigure configure;
    if (removeSystemFile(configure.getSystemDynamicPartitionFile(), "/")) {
        logging::info("{}: remove system dynamicPartition file!", "devicesStartingInfo");
    }
    if (removeSystemFile(configure.getSystemExtDynamicPartitionFile(), "/system_ext")) {
        logging::info("{}: remove system_ext dynamicPartition file!", "devicesStartingInfo");
    }
    m_links.processJobUpward().waitUDiskAtStartup();
}

const char* CProcessInfoHandle::factoryResetOption(bool keepUser, bool keepLayout) {
    if (keepUser) return keepLayout ? " -r keepuser_keepsplice" : " -r keepuser";
    return keepLayout ? " -r keepsplice" : " -r restoreall";
}

std::string CProcessInfoHandle::factoryResetCommand(bool keepUser, bool keepLayout) {
    // Appended, not summed: GCC 12 warns falsely on a sum of literals.
    std::string command = "sh ";
    command += kWebBackupScript;
    // Keeping only the user, for example, ends the line in "web2_backup.sh -r keepuser"; the
    // option brings its own leading space.
    command += factoryResetOption(keepUser, keepLayout);
    return command;
}

void CProcessInfoHandle::resertFactorySettingInfo() {
    using namespace std::chrono_literals;
    const SReplyTarget origin = replyTarget();
    const EDeviceWorkStatus kind = EDeviceWorkStatus_FactoryReset;
    static const uint16_t kSteps[] = {0, 2000, 4000, 5000, 6000, 8000};
    IUploadRequests& uploads = m_links.uploadRequester();
    for (uint16_t step : kSteps) {
        // Status 255 goes with every step under way and 0 with the end. Six steps of one second
        // each bring the estimate to 8000 before the script starts.
        storeProgress(m_links.loopDoor(), m_links.deviceModel(), kind, step, 255);
        uploadProgress(uploads, origin, kind);
        if (step == 8000) uploads.requestUpload(withReply({.kind = EUploadKind::All}, origin));
        platform::sleepFor(1000ms);
    }
    const bool keepUser = m_processParam.bSaveUserInfo != 0;
    const bool keepLayout = m_processParam.bSaveLayout != 0;
    logging::info("{}: bSaveIp m_processParam.bSaveUserInfo={}, m_processParam.bSaveLayout={}",
                 "resertFactorySettingInfo", keepUser, keepLayout);
    platform::runShellCommand(factoryResetCommand(keepUser, keepLayout));

    storeProgress(m_links.loopDoor(), m_links.deviceModel(), kind, 10000, 0);
    setBusy(m_links.loopDoor(), m_links.deviceModel(), kind, false);
    uploadProgress(uploads, origin, kind);
    m_links.loopDoor().runAndWait([this] { m_links.deviceModel().updateStorageUsage(); });

    CConfigure configure;
    removeDirTree(configure.getTmpDir() + "/videoProcessor/bkg");
    const std::string thumbnails = configure.getThumbnailDir();
    recreateDir(thumbnails);
    grantReadExecute(thumbnails);

    m_links.saveRequester().requestSave({ESaveKind::All});
    // The reset's change of the stored state is queued: the lane is free.
    m_wholeStateTicket.reset();
    uploads.requestUpload(withReply({.kind = EUploadKind::All}, origin));
    if (m_processParam.resetNetwork == 0) return;
    // Leaves two seconds between the uploads requested above and the change of the interface.
    platform::sleepFor(2000ms);
    // The record after the reset, read on the loop that owns the model.
    SNetworkInfo network{};
    // The closure writes into the local record, so the wait is needed before that record is
    // applied.
    m_links.loopDoor().runAndWait([this, &network] { network = m_links.deviceModel().device().getNetworkInfo(); });
    applyNetworkSetting(network, "br0");
    uploads.requestUpload(withReply({.codes = {DB_Network}}, origin));
}

void CProcessInfoWork::process(std::shared_ptr<CBaseEvent> event) {
    // An event of another type gives a null pointer and is passed over. The links must be set
    // before run(), since the job bodies reach the model and the services through them.
    if (auto handle = std::dynamic_pointer_cast<CProcessInfoHandle>(event)) {
        handle->setLinks(m_links);
        handle->run();
    }
}
