// TamrikService: sets up logging and scheduling, reads the command line and
// runs the main event loop until SIGINT, SIGTERM or SIGHUP.

#include <pthread.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/Log.h"
#include "platform/WorkStop.h"

#include "app/AppServices.h"
#include "app/WiringReport.h"
#include "app/AppContext.h"
#include "core/system/ConsoleParam.h"
#include "core/mainloop/Libevent.h"
#include "core/router/FrameRouter.h"
#include "core/logging/LogSetup.h"
#include "core/system/MiscUtils.h"
#include "model/board/MainProgramVersion.h"
#include "platform/Allocator.h"
#include "platform/Platform.h"
#include "platform/SimulatedDevice.h"
#include "platform/Sleep.h"
#include "platform/StdDescriptors.h"
#include "util/Configure.h"

namespace {

constexpr int kTcpPort = 9999;
constexpr size_t kLogFileBytes = 16777216;
constexpr size_t kLogFiles = 60;

// The lines the log's queue holds: in development mode TAMRIK_LOG_QUEUE_LINES
// may choose fewer, so that a test fills it with a few lines.
size_t logQueuedLines() {
    if (!platform::isDevelopmentMode()) return kServiceLogQueuedLines;
    const char* text = std::getenv("TAMRIK_LOG_QUEUE_LINES");
    if (text == nullptr || *text == '\0') return kServiceLogQueuedLines;
    char* end = nullptr;
    const long lines = std::strtol(text, &end, 10);
    if (*end != '\0' || lines < 2 || static_cast<size_t>(lines) > kServiceLogQueuedLines) return kServiceLogQueuedLines;
    return static_cast<size_t>(lines);
}

void setUpLogging() {
    CConfigure configure;
    const std::string logDir = configure.getLogDir();
    // Written off the loop by a writer thread; flushed at exit and on a crash.
    setUpServiceLogging(logDir, kLogFileBytes, kLogFiles, logQueuedLines());
    logging::info("default logger log message {}", logDir);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line first: a request for help is answered before the
    // service logs, binds or opens a device, so that asking for the usage
    // never starts a second instance beside the running one.
    CConsoleParam param;
    param.process(argc, argv);
    if (param.outcome() == CConsoleParam::EOutcome::Help) {
        std::fputs(CConsoleParam::usage(argc > 0 && argv[0] != nullptr ? argv[0] : "TamrikService").c_str(), stdout);
        return 0;
    }
    // The version, then the service all the same: a start script may pass
    // the flag, and the wall must not stay dark for it.
    if (param.versionAsked()) {
        std::printf("TamrikService Version: %u.%u svn: %u\n", unsigned{kMainProgramVersionMajor},
                    unsigned{kMainProgramVersionMinor}, unsigned{kMainProgramSvn});
        std::fflush(stdout);
    }
    // Before any thread: freed memory goes back to the system.
    const bool allocatorSet = platform::configureAllocator();
    platform::ensureStandardDescriptors();
    // A file-size limit must not end the process: a write past it fails
    // with EFBIG instead, and each writer takes it as it takes a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    setUpLogging();
    logging::info("TamrikService started! thread id {}\n", static_cast<uint64_t>(pthread_self()));
    // The one process to signal, where several services run on one machine.
    logging::info("TamrikService process id {}", static_cast<int64_t>(::getpid()));
    // A line that does not parse still starts the device on the default
    // port (a wrong start script must not leave the wall dark), but says so.
    if (param.outcome() == CConsoleParam::EOutcome::Refused)
        logging::warn("command line not understood ({}): the UDP port stays {}", param.refusal(), param.getPort());
    if (!allocatorSet) logging::warn("the C library's allocator kept its own settings");
    logging::info("allocator: {}", platform::allocatorName());

    if (platform::isDevelopmentMode()) {
        logging::info("development mode: data root {}", platform::dataRoot());
        platform::provideSimulatedDeviceFiles();
    }

    platform::setProcessRealtimeFifoMax();  // result ignored: the service runs without it
    CMiscUtils::setThreadPriority(99);

    CAppServices* services = nullptr;
    try {
        services = &wireAppServices(*getAppContext());
    } catch (const std::system_error& e) {
        // Without its threads the service would never get ready: it says what
        // it could not start and ends, so that a supervisor starts it again.
        logging::critical("TamrikService could not start: {}", e.what());
        finishServiceLogging();
        std::_Exit(1);
    }
    // The loop the context built, run on this thread until a stop signal.
    // Every link hands what it receives to the router, and sends its own
    // frames through it.
    CFrameRouter& router = *getAppContext()->getFrameRouter();
    getAppContext()->loop().run(kTcpPort, param.getPort(), *services, router, router);

    // Stop every thread while the model, the loggers and the other statics
    // they use still exist.
    getAppContext()->shutdown();
    writeUnwiredCallReport();

    platform::sleepFor(std::chrono::seconds(1));
    logging::info("TamrikService exited!\n");
    finishServiceLogging();
    const int status = platform::serviceFailed() ? 1 : 0;
    // A thread the stop left behind (inside a read the kernel holds) still
    // uses the context: the process ends without the statics' destructors.
    if (getAppContext()->leftThreadsBehind()) std::_Exit(status);
    return status;
}
