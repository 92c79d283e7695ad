#pragma once
// Process-information jobs (type 8): a stored callback run on a pool thread
// by CProcessInfoWork. Built on the requesting thread, run on one pool
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/Worker.h"

#pragma pack(push, 1)
// What the requesting command fills for its job; the rest stays zero.
struct SProcessInfoParam {
    uint16_t requestId = 0;
    uint8_t replyRoute[24] = {};
    uint8_t backUpType = 0;
    uint32_t backUpFileId = 0;
    uint8_t switchEffect = 0;
    uint8_t resetNetwork = 0;
    uint8_t bSaveLayout = 0;
    uint8_t bSaveUserInfo = 0;
    uint8_t groupIdx = 0;
};
#pragma pack(pop)
static_assert(sizeof(SProcessInfoParam) == 36, "packed process parameters");

class CProcessInfoHandle : public CBaseEvent {
public:
    static constexpr int32_t kJobType = 8;

    CProcessInfoHandle();
    ~CProcessInfoHandle() override = default;

    void setCallback(std::function<void()> callback, const SProcessInfoParam& param);
    // Runs the stored callback (logged when there is none).
    void run();

    // The start-up task posted once by the main loop.
    void devicesStartingInfo();
    // The canvas switch of the parameter's group: reports the progress of
    // work kind 22 over the switch time (the fade time plus 200 ms with the
    // switch effect, else 200 ms) in 100 ms steps, then saves and uploads
    // the groups. The posting command marked kind 22 busy; this clears it on
    // every path.
    void switchOGCanvasInfo();

    // The factory reset's slow part. The command marks work kind 6 busy as
    // it posts the job and resets the model itself; the job reports
    // progress, runs the reset script with the option its keep flags pick,
    // clears kind 6, cleans up, saves and uploads everything and, when the
    // network is not kept, applies it to the interface.
    void resertFactorySettingInfo();
    // The reset script's option for (keep user, keep layout).
    static const char* factoryResetOption(bool keepUser, bool keepLayout);
    // The command line of the reset script with that option.
    static std::string factoryResetCommand(bool keepUser, bool keepLayout);

    // The EDID job of one EDID command, for the input board (slot, type) of
    // the command's own video: reports the progress of work kind 12 over
    // twelve seconds, then the board's EDID block, saves the board and
    // measures the groups' layers again. While another EDID job runs it
    // reports no progress, but still saves and reports its board, since the
    // command applied its EDID at once.
    void setEdidInfo(uint16_t slot, uint8_t boardType);

    // The file jobs of the 0x001C commands: an imported upgrade package, an
    // imported backup package, a backup package exported.
    void importUpgradeFile();
    void importBackupFile();
    void importExportBackupInfo();

    const SProcessInfoParam& processParam() const { return m_processParam; }

private:
    std::function<void()> m_callback;
    SProcessInfoParam m_processParam;
};

// Runs CProcessInfoHandle jobs; on a pool thread.
class CProcessInfoWork : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 8; }
};
