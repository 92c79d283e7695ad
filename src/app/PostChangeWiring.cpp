#include "app/PostChangeWiring.h"

#include "fpga/FpgaParamLink.h"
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

}  // namespace

void installPostChangeWiring() {
    SPostChangeServices services;
    services.fpga = &g_fpgaParams;
    installPostChangeServices(services);
}
