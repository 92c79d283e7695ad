#include "app/PostChangeWiring.h"

#include "app/AppContext.h"
#include "app/BackgroundThreads.h"
#include "fpga/FpgaParamLink.h"
#include "params/SaveProcessorParamThread.h"
#include "protocol/PostChangeServices.h"

namespace {

class CFpgaParamService final : public IFpgaParamWrites {
public:
    void writeFpgaParams(const OGParamIdSet& ids, const std::vector<COutputGroup*>& groups,
                         uint32_t flags) override {
        SetParamToFpga(ids, groups, 0, flags);
    }
};

CFpgaParamService g_fpgaParams;

// Host changes are saved by the one save thread.
class CSaveRequests final : public IParamSaveRequests {
public:
    void saveBasicParam() override { with([](CSaveProcessorParamThread& t) { t.saveBasicParam(); }); }
    void saveSecurityParam() override { with([](CSaveProcessorParamThread& t) { t.saveSecurityParam(); }); }
    void savePreviewBoardParam() override { with([](CSaveProcessorParamThread& t) { t.savePreviewBoardParam(); }); }
    void saveInputBoardParam(uint16_t slot, uint8_t boardType) override {
        with([&](CSaveProcessorParamThread& t) { t.saveInputBoardParam(slot, boardType); });
    }
    void saveOutputBoardParam(uint16_t slot, uint8_t boardType) override {
        with([&](CSaveProcessorParamThread& t) { t.saveOutputBoardParam(slot, boardType); });
    }
    void saveOutputBoardParams() override { with([](CSaveProcessorParamThread& t) { t.saveOutputBoardParams(); }); }
    void saveOutputGroupParam(uint8_t groupIdx) override {
        with([&](CSaveProcessorParamThread& t) { t.saveOutputGroupParam(groupIdx); });
    }
    void saveOutputGroupParams() override { with([](CSaveProcessorParamThread& t) { t.saveOutputGroupParams(); }); }
    void saveAllParam() override { with([](CSaveProcessorParamThread& t) { t.saveAllParam(); }); }

private:
    template <typename F>
    static void with(F&& request) {
        CBackgroundThreads* threads = getAppContext()->getBackgroundThreads();
        CSaveProcessorParamThread* thread = threads != nullptr ? threads->getSaveProcessorParamThread() : nullptr;
        if (thread != nullptr) request(*thread);
    }
};

CSaveRequests g_saves;

}  // namespace

void installPostChangeWiring() {
    SPostChangeServices services;
    services.fpga = &g_fpgaParams;
    services.saves = &g_saves;
    installPostChangeServices(services);
}
