#include "params/fpga_reports/FpgaStatusFrame.h"

#include "platform/Log.h"

#include "core/workers/Worker.h"
#include "core/logging/LogBudget.h"
#include "core/workers/Worker.h"
#include "model/ModelServices.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/fpga_reports/BoardPlugReactions.h"
#include "params/fpga_reports/FpgaBoardInfoProcessor.h"
#include "platform/Sleep.h"
#include "util/Wire.h"

namespace {

constexpr int64_t kMinFrameSize = 56;
constexpr size_t kStatusRecordsAt = 24;
constexpr uint16_t kMaxRecordsLength = 3432;
constexpr uint16_t kMaxRecordLength = 3456;
constexpr auto kStartupWithImageLib = std::chrono::seconds(2);
constexpr auto kStartupAlways = std::chrono::seconds(8);

// The records of one part add up exactly to its records length, each one
// within bounds; logs the first fault.
bool checkRecords(const _stFrameWrapper& fw, SStatusRefusalLogs& logs) {
    wire::ByteReader r(fw.data, static_cast<size_t>(fw.bufferSize));
    const uint16_t slot = r.get16(1);
    const uint8_t chip = r.get8(7);
    const uint16_t sum = r.get16(22);
    // The records must lie within the bytes received, not only within the
    // largest part the FPGA sends.
    if (sum < 1 || sum > kMaxRecordsLength || kStatusRecordsAt + sum > static_cast<size_t>(fw.bufferSize)) {
        logBudgeted(logs.recordsLength, logging::Level::error,
                    "Fpga Frame len over, len = {}, slot=0x{:2x}, chipIdx={}", sum, slot, chip);
        return false;
    }
    size_t analysed = 0;
    while (analysed < sum) {
        const uint16_t len = r.get16(kStatusRecordsAt + analysed);
        if (len > kMaxRecordLength) {
            logBudgeted(logs.recordOver, logging::Level::error,
                        "Fpga Frame each board len over, len = {}, analysed = {}, sumDataLen = {}\n", len, analysed,
                        sum);
            return false;
        }
        if (len == 0 || len > sum - analysed) {
            logBudgeted(logs.recordError, logging::Level::error,
                        "Fpga Frame each board len error, len = {}, analysed = {}, sumDataLen = {}\n", len, analysed,
                        sum);
            return false;
        }
        analysed += len;
    }
    return true;
}

uint8_t partCount(const FrameWrapperPtr& fw) { return fw->data[17]; }
uint8_t partIndex(const FrameWrapperPtr& fw) { return fw->data[18]; }

// The model's reactions to the new statuses, in the order they build on
// each other, then the plug work, which waits on files and on the FPGA and
// so goes to a worker.
void reactToReport(CDeviceSimulatorHelper& helper, IModelServices& effects, ILoopDoor& loop, SBoardPlugInfo& plug,
                   CBoardPlugReactions& plugReactions) {
    carryOutModelEffects(effects, helper.dealHdrStatusChange());
    carryOutModelEffects(effects, helper.autoSetSubBoardLayerInfo());
    carryOutModelEffects(effects, helper.dealInputClipChanges());
    carryOutModelEffects(effects, helper.dealBypassHotBackup());
    carryOutModelEffects(effects, helper.dealInputSignalChange());
    carryOutModelEffects(effects, helper.dealDeviceAutoBrightChange());
    carryOutModelEffects(effects, helper.dealDeviceTemperatureChange());
    carryOutModelEffects(effects, helper.dealLayerLowVsyncDelayStatus(true));
    plugReactions.submit(helper, effects, loop, plug);
}

}  // namespace

SStatusRefusalLogs::SStatusRefusalLogs(const SteadyClock& clock)
    : shortFrame(CLogBudget::kNoiseLinesPerSecond, clock),
      recordsLength(CLogBudget::kNoiseLinesPerSecond, clock),
      recordOver(CLogBudget::kNoiseLinesPerSecond, clock),
      recordError(CLogBudget::kNoiseLinesPerSecond, clock),
      partIndex(CLogBudget::kNoiseLinesPerSecond, clock) {}

CFpgaToArmFrame0a::CFpgaToArmFrame0a(std::string className, SteadyClock clock)
    : CFpgaReportFrame(std::move(className)),
      m_clock(std::move(clock)),
      m_created(m_clock.now()),
      m_refusalLogs(m_clock),
      // The reactions' jobs go to the pool of the services this frame is handed.
      m_plugReactions(std::make_unique<CBoardPlugReactions>(
          [this](const std::shared_ptr<CBaseEvent>& job) { return services().runJob(job); })) {}

CFpgaToArmFrame0a::~CFpgaToArmFrame0a() = default;

void CFpgaToArmFrame0a::setFrame(const FrameWrapperPtr& frame) {
    if (!frame || frame->data == nullptr || frame->bufferSize < kMinFrameSize) {
        logBudgeted(m_refusalLogs.shortFrame, logging::Level::error, "bufferSize error, fw->bufferSize = {}\n",
                    frame ? frame->bufferSize : 0);
        return;
    }
    if (!checkRecords(*frame, m_refusalLogs)) return;
    // A refused part changes nothing, not even the report being collected.
    if (partCount(frame) == 0 || partIndex(frame) >= partCount(frame)) {
        logBudgeted(m_refusalLogs.partIndex, logging::Level::error, "{}: part index {} of {} parts refused",
                    getClassName(), partIndex(frame), partCount(frame));
        return;
    }
    // A first part starts a new report: what an earlier, unfinished report
    // left behind can never complete, and must not pile up.
    if (partIndex(frame) == 0) m_parts.clear();
    m_parts.push_back(frame);
}

bool CFpgaToArmFrame0a::isComplete() {
    if (m_parts.empty()) return false;
    const FrameWrapperPtr& newest = m_parts.back();
    services().reportBoardInfoPartCount(partCount(newest));
    if (partIndex(newest) + 1 != partCount(newest)) return false;
    bool inOrder = m_parts.size() == partCount(newest);
    uint8_t expected = 0;
    for (const FrameWrapperPtr& part : m_parts) {
        if (!inOrder) break;
        inOrder = partIndex(part) == expected++;
    }
    if (!inOrder) m_parts.clear();
    return inOrder;
}

std::vector<FrameWrapperPtr> CFpgaToArmFrame0a::process() {
    std::list<FrameWrapperPtr> parts;
    parts.swap(m_parts);
    // The model app hands the FPGA driver too.
    IParamsServices& params = services();
    CDeviceSimulatorHelper& model = params.fpgaReportModel();
    // The processor reads the tree and the readiness alone (set only by the
    // start-up on this loop, so the same before and after the parts); the
    // reactions below are the whole state's.
    SBoardPlugInfo plug = m_boards.process(model.boardTree(), model.isDeviceParamReady(), parts, modelEffects(),
                                           params, protocol(), answers());

    if (model.isParamLoaded() && m_startupJobPosted) {
        reactToReport(model, modelEffects(), loopDoor(), plug, *m_plugReactions);
        if (!plug.outputBoards.empty()) params.publishBoardChange(0x01, 0x00, 0x00);
    }

    if (!m_startupJobPosted) {
        const auto elapsed = m_clock.now() - m_created;
        const bool imageLibValid =
            model.getDeviceParam().getImageLibInfo().isCapacityValid() != 0;
        // Device-only waits for the FPGA and the image library to come up:
        // development runs may shorten them.
        if ((elapsed >= platform::scaledWait(kStartupWithImageLib) && imageLibValid) ||
            elapsed >= platform::scaledWait(kStartupAlways)) {
            params.runJob(std::make_shared<CBaseEvent>(EJobType_ParamInit, nullptr));
            m_startupJobPosted = true;
            logging::info("{}: nSecond = {}.", getClassName(),
                         std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        }
    }
    return {};
}
