// The main board's reactions: automatic brightness passed on to cascaded
// devices, and the fan speed by the main board's temperature. Loop thread.

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/ModelServices.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ReactionMemory.h"

namespace {

// A report is repeated while the mode stays on and the value unchanged.
constexpr int64_t kAutoBrightRepeatNs = 9999999999;

// The fan speed (percent) for one temperature record of the main board.
uint8_t fanSpeedFor(const SBoardTemperatureInfo& record) {
    const uint16_t t = record.temperature;  // hundredths of a degree
    if ((record.flags & 3) != 1 || t < 2500) return 20;
    if (t >= 9000) return 100;
    return static_cast<uint8_t>((t / 500) * 5);
}

}  // namespace

void CDeviceSimulatorHelper::resetReactionMemory() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::function<int64_t()> clock = std::move(m_reactions->nowNs);
    m_reactions = std::make_unique<SReactionMemory>();
    m_reactions->nowNs = std::move(clock);
    // The layers as they are count as seen with hot backup on.
    m_reactions->hotBackupVersion = m_layerBackups.version();
}

void CDeviceSimulatorHelper::setReactionClock(std::function<int64_t()> nowNs) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_reactions->nowNs = nowNs ? std::move(nowNs) : std::function<int64_t()>(SReactionMemory::steadyNowNs);
}

SModelEffects CDeviceSimulatorHelper::dealDeviceAutoBrightChange() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    const CMainBoardSimulator* main = m_tree->getMainBoard(true);
    if (main == nullptr) return effects;
    SReactionMemory& mem = *m_reactions;
    const uint16_t word = main->getAutoBrightInfo();
    const uint8_t mode = static_cast<uint8_t>(word & 0xFF);
    const uint8_t value = static_cast<uint8_t>(word >> 8);
    const int64_t now = mem.nowNs();
    if (!mem.autoBrightTimed) {
        mem.autoBrightTimed = true;
        mem.autoBrightAtNs = now;
    }
    const bool change = mode != mem.autoBrightMode ||
                        (mode != 0 && (value != mem.autoBrightValue || now - mem.autoBrightAtNs > kAutoBrightRepeatNs));
    mem.autoBrightMode = mode;
    mem.autoBrightValue = value;
    if (!change) return effects;
    logging::info("dealDeviceAutoBrightChange change = TRUE ");
    effects.signal(SModelEffects::ESignal::AutoBright);
    mem.autoBrightAtNs = now;
    return effects;
}

SModelEffects CDeviceSimulatorHelper::dealDeviceTemperatureChange() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    CMainBoardSimulator* main = m_tree->getMainBoard(true);
    if (main == nullptr) return effects;
    const size_t count = main->getTemperatureCount();
    if (count == 0) return effects;
    bool changed = false;
    // The thermal zone's last reading: the loop never reads the file.
    const int temperature = getRkChipTemperature(m_deviceMonitoringInfo.thermalReading());
    for (size_t i = 0; i < count && i <= 0xFF; ++i) {
        const std::optional<SBoardTemperatureInfo> record =
            main->refreshSocTemperature(static_cast<uint8_t>(i), temperature);
        if (!record || record->sensorKind != 1 || record->chipIdx != 0) continue;
        if (m_basicData.setFanSpeed(fanSpeedFor(*record))) changed = true;
    }
    if (!changed) return effects;
    logging::info("dealDeviceTemperatureChange change = TRUE ");
    effects.signal(SModelEffects::ESignal::FanDuty);
    return effects;
}
