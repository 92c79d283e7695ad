// TamrikService: sets up logging and scheduling, reads the command line and
// runs the main event loop until SIGINT.

#include <pthread.h>

#include <chrono>
#include <memory>
#include <thread>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app/AppServices.h"
#include "app/AppContext.h"
#include "core/ConsoleParam.h"
#include "core/Libevent.h"
#include "core/MiscUtils.h"
#include "platform/Platform.h"
#include "platform/StdDescriptors.h"
#include "util/Configure.h"

namespace {

constexpr int kTcpPort = 9999;
constexpr size_t kLogFileBytes = 16777216;
constexpr size_t kLogFiles = 60;

void setUpLogging() {
    CConfigure configure;
    const std::string logDir = configure.getLogDir();
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(spdlog::level::info);
    auto file =
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logDir + "/rotating.log", kLogFileBytes, kLogFiles, false);
    file->set_level(spdlog::level::info);
    auto logger = std::make_shared<spdlog::logger>("TamrikService", spdlog::sinks_init_list{console, file});
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    // No flush level: lines reach the file at the latest a second later.
    spdlog::flush_every(std::chrono::seconds(1));
    spdlog::info("default logger log message {}", logDir);
}

}  // namespace

int main(int argc, char** argv) {
    platform::ensureStandardDescriptors();
    setUpLogging();
    spdlog::info("TamrikService started! thread id {}\n", static_cast<uint64_t>(pthread_self()));

    platform::setProcessRealtimeFifoMax();  // result ignored: the service runs without it
    CMiscUtils::setThreadPriority(99);

    CConsoleParam param;
    param.process(argc, argv);

    installAppServices();
    getLibevent()->run(kTcpPort, param.getPort());

    // Stop every thread while the model, the loggers and the other statics
    // they use still exist.
    getAppContext()->shutdown();

    std::this_thread::sleep_for(std::chrono::seconds(1));
    spdlog::info("TamrikService exited!\n");
    spdlog::default_logger()->flush();
    return 0;
}
