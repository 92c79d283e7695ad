// The frames in this suite leave through the router's send slot and the
// output threads, built here from the core alone.

#include <gtest/gtest.h>

#include "core/FrameOutput.h"
#include "core/router/FrameRouter.h"
#include "core/mainloop/Libevent.h"
#include "fpga/FpgaParamLink.h"
#include "model/DeviceModel.h"
#include "output_TestSupport.h"

namespace {

class FpgaOutputEnvironment : public ::testing::Environment {
public:
    // Built and let go while the tests run: the router logs as it goes,
    // and the process's logger is gone by the time statics are.
    void SetUp() override {
        m_router = std::make_unique<CFrameRouter>(*getLibevent());
        m_output = std::make_unique<COutputManager>(*getLibevent(), nullptr);  // no upgrade holds the lines
        m_router->attachOutput(m_output.get());
        m_previous = installFrameOutput(m_router.get());
    }
    void TearDown() override {
        installFrameOutput(m_previous);
        m_router->attachOutput(nullptr);
        m_output->stop();
        m_output.reset();
        m_router.reset();
    }
    COutputManager& output() { return *m_output; }

private:
    std::unique_ptr<CFrameRouter> m_router;
    std::unique_ptr<COutputManager> m_output;
    IFrameOutput* m_previous = nullptr;
};

FpgaOutputEnvironment* const g_fpgaOutput =
    static_cast<FpgaOutputEnvironment*>(::testing::AddGlobalTestEnvironment(new FpgaOutputEnvironment));

}  // namespace

namespace fpgatest {

COutputManager& outputManager() { return g_fpgaOutput->output(); }

void restoreLinkSender() {
    outputManager().setSender([](const FrameWrapperPtr& f) { getLibevent()->sendData(f); });
}

}  // namespace fpgatest
