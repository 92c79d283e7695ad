// The frames in this suite leave through the router, handed to each sender
// and driver under test, and the output threads, built here from the core
// alone.

#include <gtest/gtest.h>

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
        m_loop = std::make_unique<CLibevent>();
        m_router = std::make_unique<CFrameRouter>(*m_loop);
        m_output = std::make_unique<COutputManager>(*m_loop, nullptr);  // no upgrade holds the lines
        m_router->attachOutput(m_output.get());
    }
    void TearDown() override {
        m_router->attachOutput(nullptr);
        m_output->stop();
        m_output.reset();
        m_router.reset();
        // Last: the threads that sent through it are joined.
        m_loop.reset();
    }
    COutputManager& output() { return *m_output; }
    CFrameRouter& router() { return *m_router; }
    CLibevent& loop() { return *m_loop; }

private:
    std::unique_ptr<CLibevent> m_loop;
    std::unique_ptr<CFrameRouter> m_router;
    std::unique_ptr<COutputManager> m_output;
};

FpgaOutputEnvironment* const g_fpgaOutput =
    static_cast<FpgaOutputEnvironment*>(::testing::AddGlobalTestEnvironment(new FpgaOutputEnvironment));

}  // namespace

namespace fpgatest {

COutputManager& outputManager() { return g_fpgaOutput->output(); }

IFrameOutput& router() { return g_fpgaOutput->router(); }

CLibevent& linkLoop() { return g_fpgaOutput->loop(); }

void restoreLinkSender() {
    outputManager().setSender([loop = &linkLoop()](const FrameWrapperPtr& f) { loop->sendData(f); });
}

}  // namespace fpgatest
