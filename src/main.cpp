// TamrikService: sets up logging and scheduling, reads the command line and
// runs the main event loop until SIGINT, SIGTERM or SIGHUP.

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "platform/Log.h"

#include "app/AppServices.h"
#include "app/WiringReport.h"
#include "app/AppContext.h"
#include "core/system/ConsoleParam.h"
#include "core/loop/Libevent.h"
#include "core/logging/LogSetup.h"
#include "core/system/MiscUtils.h"
#include "platform/MappedBuffer.h"
#include "platform/Platform.h"
#include "platform/SimulatedDevice.h"
#include "platform/Sleep.h"
#include "platform/StdDescriptors.h"
#include "util/Configure.h"

namespace {

constexpr int kTcpPort = 9999;
constexpr size_t kLogFileBytes = 16777216;
constexpr size_t kLogFiles = 60;

void setUpLogging() {
    CConfigure configure;
    const std::string logDir = configure.getLogDir();
    // Written off the loop by a writer thread; flushed at exit and on a crash.
    setUpServiceLogging(logDir, kLogFileBytes, kLogFiles);
    logging::info("default logger log message {}", logDir);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: freed large buffers go back to the system.
    const bool allocatorSet = platform::configureAllocator();
    platform::ensureStandardDescriptors();
    // A file-size limit must not end the process: a write past it fails
    // with EFBIG instead, and each writer takes it as it takes a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    setUpLogging();
    logging::info("TamrikService started! thread id {}\n", static_cast<uint64_t>(pthread_self()));
    if (!allocatorSet) logging::warn("the C library's allocator kept its own settings");

    if (platform::isDevelopmentMode()) {
        logging::info("development mode: data root {}", platform::dataRoot());
        platform::provideSimulatedDeviceFiles();
    }

    platform::setProcessRealtimeFifoMax();  // result ignored: the service runs without it
    CMiscUtils::setThreadPriority(99);

    CConsoleParam param;
    param.process(argc, argv);

    installAppServices();
    getLibevent()->run(kTcpPort, param.getPort());

    // Stop every thread while the model, the loggers and the other statics
    // they use still exist.
    getAppContext()->shutdown();
    writeUnwiredCallReport();

    platform::sleepFor(std::chrono::seconds(1));
    logging::info("TamrikService exited!\n");
    finishServiceLogging();
    return 0;
}
