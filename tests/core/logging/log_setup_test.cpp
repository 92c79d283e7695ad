// The service's logger writes its file off the logging threads; the lines
// logged just before the process ends reach the file all the same: at a
// normal exit and at a crash signal (whose default action still follows).
// A crash says so in a line of its own, on standard error and last in the
// file, however short memory is: the crash path allocates nothing.
// Critical lines reach standard error too, for when the file cannot be written.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/Log.h"

#include <event2/event.h>

#include <thread>

#include "core/logging/LogSetup.h"
#include "core/loop/LoopTaskQueue.h"
#include "core/workers/WorkerManager.h"
#include "platform/Thread.h"
#include "support/BudgetClock.h"
#include "support/FailingAlloc.h"
#include "support/LogCapture.h"
#include "support/ServiceFixture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace {

// SegfaultNoMemory: the next allocation of any thread fails from just
// before the signal, as in a process whose heap is gone.
enum class EEnd { Exit = 0, Segfault = 1, Abort = 2, SegfaultNoMemory = 3 };

// Runs this test program again as a fresh process (a fork of a process with
// threads could not run its exit path) in which ServiceLoggingChild sets up
// the logger in dir, logs `lines` lines and ends the given way; returns its
// wait status. With stderrPath, the child's standard error goes there.
int runChild(const std::string& dir, int lines, EEnd end, const std::string& stderrPath = "") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string spec = dir + "|" + std::to_string(lines) + "|" + std::to_string(static_cast<int>(end));
        setenv("TAMRIK_LOG_CHILD", spec.c_str(), 1);
        // The child runs its one case whatever shard of the suite this is.
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        // The console sink's copy is of no interest here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(98);
        if (!stderrPath.empty() && std::freopen(stderrPath.c_str(), "w", stderr) == nullptr) ::_exit(96);
        char filter[] = "--gtest_filter=ServiceLoggingChild.*";
        char self[] = "/proc/self/exe";
        char* argv[] = {self, filter, nullptr};
        ::execv(self, argv);
        ::_exit(97);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The child's part of the test below; nothing to do in a normal run.
TEST(ServiceLoggingChild, LogsAndEnds) {
    const char* spec = std::getenv("TAMRIK_LOG_CHILD");
    if (spec == nullptr) GTEST_SKIP() << "runs as the child of ServiceLogging only";
    std::string text = spec;
    const size_t a = text.find('|');
    const size_t b = text.find('|', a + 1);
    const std::string dir = text.substr(0, a);
    const int lines = std::stoi(text.substr(a + 1, b - a - 1));
    const auto end = static_cast<EEnd>(std::stoi(text.substr(b + 1)));
    setUpServiceLogging(dir, 16 * 1024 * 1024, 2);
    // Texts of the service that end with a line end of their own.
    logging::info("TamrikService started! thread id {}\n", 7);
    logging::info("open usart port {} fail\n", 1);
    logging::info("libevent loop exit:\n");
    logging::info("FlashBoardWrite finish. \r\n");
    for (int i = 0; i < lines; ++i) logging::info("line {} of the child", i);
    logging::error("an error of the child");
    logging::critical("a critical line of the child");
    switch (end) {
        case EEnd::Exit: std::exit(3);
        case EEnd::Segfault: std::raise(SIGSEGV); break;
        case EEnd::Abort: std::abort();
        case EEnd::SegfaultNoMemory:
            testalloc::failNthOfProcess(1);
            std::raise(SIGSEGV);
            break;
    }
    ::_exit(99);
}

TEST(ServiceLogging, LinesLoggedJustBeforeTheEndReachTheFile) {
    struct Case {
        EEnd end;
        int signal;  // 0: a normal exit with status 3
        const char* crashLine;
    };
    for (const Case& c : {Case{EEnd::Exit, 0, nullptr},
                          Case{EEnd::Segfault, SIGSEGV, "[critical] TamrikService ended by signal 11 (SIGSEGV)\n"},
                          Case{EEnd::Abort, SIGABRT, "[critical] TamrikService ended by signal 6 (SIGABRT)\n"}}) {
        testsupport::TempDataRoot root;
        const int lines = 5000;  // more than the writer can have written when the end comes
        const std::string errors = root.path() + "/stderr.txt";
        const int status = runChild(root.path(), lines, c.end, errors);
        if (c.signal == 0) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 3);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        const std::string text = readAll(root.path() + "/rotating.log");
        EXPECT_NE(text.find("line 0 of the child"), std::string::npos) << c.signal;
        EXPECT_NE(text.find("line " + std::to_string(lines - 1) + " of the child"), std::string::npos) << c.signal;
        if (c.crashLine == nullptr) {
            EXPECT_EQ(text.find("ended by signal"), std::string::npos);
            continue;
        }
        // Last in the file, after every line queued before it.
        const std::string crash = c.crashLine;
        ASSERT_GE(text.size(), crash.size());
        EXPECT_EQ(text.substr(text.size() - crash.size()), crash);
        EXPECT_EQ(testsupport::occurrences(readAll(errors), crash), 1u) << readAll(errors);
        // Where it came from, on the line before: the thread and the frames.
        const size_t detail = text.rfind("[critical] crash detail: thread ");
        ASSERT_NE(detail, std::string::npos) << text.substr(text.size() - std::min<size_t>(text.size(), 600));
        EXPECT_EQ(text.find('\n', detail) + 1, text.rfind('\n', text.size() - 2) + 1) << "the line right before";
        EXPECT_NE(text.find(", frames +0x", detail), std::string::npos) << text.substr(detail);
    }
}

// A crash where no allocation can succeed: the handler still writes its
// line, to standard error and the file, and the signal's own default
// action ends the process (no std::terminate from a failed allocation in
// the handler, which would end it by SIGABRT).
TEST(ServiceLogging, ACrashWithNoMemoryLeftStillWritesItsLine) {
    if (!testalloc::available()) GTEST_SKIP() << "this build leaves operator new to its sanitizer";
    testsupport::TempDataRoot root;
    const std::string errors = root.path() + "/stderr.txt";
    const int status = runChild(root.path(), 10, EEnd::SegfaultNoMemory, errors);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV) << readAll(errors);
    const std::string crash = "[critical] TamrikService ended by signal 11 (SIGSEGV)\n";
    EXPECT_EQ(testsupport::occurrences(readAll(errors), crash), 1u) << readAll(errors);
    EXPECT_NE(readAll(root.path() + "/rotating.log").find(crash), std::string::npos);
}

// A text that ends with a line end of its own is written as one line: the
// logger's own line end follows it, no empty line.
TEST(ServiceLogging, TextsEndingWithALineEndWriteNoEmptyLine) {
    testsupport::TempDataRoot root;
    const int status = runChild(root.path(), 1, EEnd::Exit);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string text = readAll(root.path() + "/rotating.log");
    for (const char* line : {"TamrikService started! thread id 7\n", "open usart port 1 fail\n",
                             "libevent loop exit:\n", "FlashBoardWrite finish. \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// The log file on a full disk (/dev/full fails every write with ENOSPC): the
// critical lines, which say that saves are failing, still reach standard
// error; other lines stay on the console and the file.
TEST(ServiceLogging, CriticalLinesReachStandardErrorWhenTheFileCannotBeWritten) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    testsupport::TempDataRoot root;
    ASSERT_EQ(::symlink("/dev/full", (root.path() + "/rotating.log").c_str()), 0);
    const std::string errors = root.path() + "/stderr.txt";
    const int status = runChild(root.path(), 1, EEnd::Exit, errors);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string text = readAll(errors);
    EXPECT_NE(text.find("a critical line of the child"), std::string::npos) << text;
    EXPECT_EQ(text.find("an error of the child"), std::string::npos) << text;
}

// A log folder that cannot be written (a regular file where it should be,
// which no user can write into) costs only the file: the service logs on,
// and one critical line on standard error says which folder and why.
TEST(ServiceLogging, AnUnwritableLogFolderCostsOnlyTheFile) {
    testsupport::TempDataRoot root;
    const std::string folder = root.path() + "/logs";
    { std::ofstream(folder) << "not a folder"; }
    const std::string errors = root.path() + "/stderr.txt";
    const int status = runChild(folder, 10, EEnd::Exit, errors);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string text = readAll(errors);
    EXPECT_NE(text.find("the log folder " + folder + " cannot be written (Not a directory)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("a critical line of the child"), std::string::npos) << text;
    EXPECT_EQ(readAll(folder), "not a folder");
}

// A rotation the folder refuses (here a folder in the last place, which the
// file cannot be renamed over) never truncates the log: the lines go on
// after the history, and the file says once why it did not rotate.
TEST(ServiceLogging, ARotationTheFolderRefusesNeverTruncatesTheLog) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/rotating.log";
    const std::string history(20000, 'h');
    { std::ofstream(path) << history; }
    ASSERT_EQ(::mkdir((path + ".1").c_str(), 0755), 0);
    { std::ofstream(path + ".1/in-the-way") << "x"; }
    int openError = -1;
    auto sink = makeServiceFileSink(path, 20100, 1, std::chrono::milliseconds(0), &openError);
    EXPECT_EQ(openError, 0);
    spdlog::logger logger("rotation", sink);
    for (int i = 0; i < 50; ++i) logger.info("line {} after the history", i);
    logger.flush();
    const std::string text = readAll(path);
    EXPECT_EQ(text.substr(0, history.size()), history);
    EXPECT_NE(text.find("line 49 after the history"), std::string::npos);
    EXPECT_EQ(testsupport::occurrences(text, "rotation of " + path + " failed"), 1u);
}

namespace {

void warnOnce(int i) { logging::warn("repeated warning {}", i); }
void infoOnce(int i) { logging::info("repeated info {}", i); }
void budgetedInfoOnce(int i) { logging::infoBudgeted("budgeted info {}", i); }

}  // namespace

// Each call site of a warning (and of an info line reached by host input)
// writes a burst, then one line a second; the first line written after
// others were held back is followed by their count.
TEST(LogBudget, EverySiteWritesABurstThenALineASecond) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    const size_t burst = logging::kBurstLines;
    for (int i = 0; i < 1000; ++i) warnOnce(i);
    EXPECT_EQ(log.count("repeated warning"), burst);
    EXPECT_EQ(log.count("more like this"), 0u);

    budgets.passSecond();
    for (int i = 0; i < 1000; ++i) warnOnce(i);
    EXPECT_EQ(log.count("repeated warning"), burst + 1);
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("repeated warning 0"), std::string::npos);
    EXPECT_EQ(lines.back(), std::to_string(1000 - burst) + " more like this");

    // Another site has its own budget.
    logging::warn("another warning {}", 1);
    EXPECT_EQ(log.count("another warning"), 1u);

    // Info lines: every one outside host input, a budget's worth within it.
    for (int i = 0; i < 100; ++i) infoOnce(i);
    EXPECT_EQ(log.count("repeated info"), 100u);
    {
        const logging::InputScope input;
        for (int i = 0; i < 100; ++i) infoOnce(i);
    }
    EXPECT_EQ(log.count("repeated info"), 100u + burst);
    for (int i = 0; i < 100; ++i) budgetedInfoOnce(i);
    EXPECT_EQ(log.count("budgeted info"), burst);
}

namespace {

struct SLoggingWorker : CWorker {
    void process(std::shared_ptr<CBaseEvent>) override {
        for (int i = 0; i < 100; ++i) logging::info("job line {}", i);
    }
};

struct SCountingCreator : CEventCreator {
    std::atomic<int> finished{0};
    void onEventFinished(std::shared_ptr<CBaseEvent>) override { ++finished; }
};

}  // namespace

// A job queued while a host's frame is handled (a quick-file check, a
// thumbnail read, over TCP or UDP) logs as the frame would, within its
// lines' budgets; the service's own jobs write every line.
TEST(LogBudget, JobsQueuedForAHostSpendTheBudgetsToo) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    auto counting = std::make_shared<SCountingCreator>();
    SCountingCreator& creator = *counting;
    CWorkerManager workers([](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<SLoggingWorker>(); }, 1);
    ASSERT_TRUE(workers.run(std::make_shared<CBaseEvent>(1, counting)));
    ASSERT_TRUE(testsupport::waitUntil([&creator] { return creator.finished == 1; }));
    EXPECT_EQ(log.count("job line"), 100u);
    {
        const logging::InputScope frame;
        ASSERT_TRUE(workers.run(std::make_shared<CBaseEvent>(2, counting)));
    }
    ASSERT_TRUE(testsupport::waitUntil([&creator] { return creator.finished == 2; }));
    EXPECT_EQ(log.count("job line"), 100u + logging::kBurstLines);
}

// Work a host's frame posts to the loop (a job's model step, the FPGA
// parameter writes it runs there: the scaler geometry lines) logs as the
// frame would, within its lines' budgets; the loop's own posts write every line.
TEST(LogBudget, WorkPostedToTheLoopFromInputSpendsTheBudgetsToo) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    event_base* base = event_base_new();
    ASSERT_NE(base, nullptr);
    {
        CLoopTaskQueue queue;
        ASSERT_TRUE(queue.attach(base, std::this_thread::get_id()));
        const auto posted = [] {
            for (int i = 0; i < 100; ++i) logging::info("posted line {}", i);
        };
        ASSERT_TRUE(queue.post(posted));
        {
            const logging::InputScope frame;
            ASSERT_TRUE(queue.post(posted));
        }
        for (int turn = 0; turn < 100 && queue.pendingCount() > 0; ++turn) event_base_loop(base, EVLOOP_NONBLOCK);
        EXPECT_EQ(queue.pendingCount(), 0u);
        EXPECT_EQ(log.count("posted line"), 100u + logging::kBurstLines);
        queue.detach();
    }
    event_base_free(base);
}

// Many sites reached at once (a flood mixing every command number) share
// one budget besides their own: its burst, then its lines a second; what it
// held back is told in each site's "N more like this".
TEST(LogBudget, AllSitesTogetherHaveABudget) {
    testsupport::BudgetClock budgets;
    budgets.refill();
    testsupport::LogCapture log;
    static const char streams[400] = {};
    const auto say = [](const char& stream) {
        logging::writeBudgeted(logging::Level::warn, logging::Site{__FILE__, __LINE__, &stream}, "many sites");
    };
    for (int round = 0; round < 10; ++round) {
        for (const char& stream : streams) say(stream);
    }
    EXPECT_EQ(log.count("many sites"), logging::kServiceBurstLines);
    budgets.passSecond();
    for (const char& stream : streams) say(stream);
    EXPECT_EQ(log.count("many sites"), logging::kServiceBurstLines + logging::kServiceLinesPerSecond);
    EXPECT_EQ(log.count("more like this"), logging::kServiceLinesPerSecond);
}


namespace {

const logging::InputSource kHostA = logging::InputSource::address(0x0100000A);  // 10.0.0.1
const logging::InputSource kHostB = logging::InputSource::address(0x0200000A);  // 10.0.0.2

// One site with a stream per command number, as the command runner's lines.
void commandLine(logging::InputSource from, const char& number, logging::Level level = logging::Level::info) {
    const logging::InputScope input(from);
    logging::writeAt(level, logging::Site{__FILE__, __LINE__, &number}, "command line");
}

}  // namespace

// A host flooding every command number spends its own share of the host
// pool: another host's line (at a number the flood spent too) and the
// service's own lines are written; the flood's held lines are told at its
// own sites, never at the other host's.
TEST(LogBudget, OneHostsFloodSilencesNeitherAnotherHostNorTheService) {
    testsupport::BudgetClock budgets;
    budgets.refill();
    testsupport::LogCapture log;
    static const char numbers[400] = {};
    for (int round = 0; round < 10; ++round) {
        for (const char& number : numbers) commandLine(kHostA, number);
    }
    EXPECT_EQ(log.count("command line"), logging::kSourceBurstLines);

    commandLine(kHostB, numbers[0]);
    EXPECT_EQ(log.count("command line"), logging::kSourceBurstLines + 1);
    EXPECT_EQ(log.count("more like this"), 0u);
    logging::critical("save batch failed: {}", "No space left on device");
    logging::warn("disk {} is full", "/data");
    EXPECT_EQ(log.count("save batch failed"), 1u);
    EXPECT_EQ(log.count("is full"), 1u);

    // A second on, the flooding host's next line at its first number tells
    // what that site held back of it (written in the rounds its share lasted).
    budgets.passSecond();
    commandLine(kHostA, numbers[0]);
    const size_t writtenRounds = (logging::kSourceBurstLines + sizeof numbers - 1) / sizeof numbers;
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "command line");
    EXPECT_EQ(lines.back(), std::to_string(logging::kBurstLines - writtenRounds) + " more like this");
}

// Error and critical lines need no pool: once four hosts spent the host
// pool, a fifth host's warning waits but its error is written; the service's
// critical line is written after its own pool is spent. Still one source's
// errors are bounded: past the pool, a burst of kSourceErrorBurst.
TEST(LogBudget, ErrorLinesOutliveOtherSourcesFloodsAndStayBoundedPerSource) {
    testsupport::BudgetClock budgets;
    budgets.refill();
    testsupport::LogCapture log;
    static const char numbers[400] = {};
    for (uint32_t host = 1; host <= logging::kHostBurstLines / logging::kSourceBurstLines; ++host) {
        for (int round = 0; round < 3; ++round) {
            for (const char& number : numbers) commandLine(logging::InputSource::address(host << 24), number);
        }
    }
    EXPECT_EQ(log.count("command line"), logging::kHostBurstLines);

    const logging::InputSource fifth = logging::InputSource::address(0x0500000A);
    commandLine(fifth, numbers[0], logging::Level::warn);
    EXPECT_EQ(log.count("command line"), logging::kHostBurstLines);
    commandLine(fifth, numbers[1], logging::Level::error);
    EXPECT_EQ(log.count("command line"), logging::kHostBurstLines + 1);

    const logging::InputSource sixth = logging::InputSource::address(0x0600000A);
    for (int round = 0; round < 10; ++round) {
        for (const char& number : numbers) commandLine(sixth, number, logging::Level::error);
    }
    EXPECT_EQ(log.count("command line"), logging::kHostBurstLines + 1 + logging::kSourceErrorBurst);

    static const char serviceSites[400] = {};
    for (int round = 0; round < 10; ++round) {
        for (const char& site : serviceSites) {
            logging::writeBudgeted(logging::Level::warn, logging::Site{__FILE__, __LINE__, &site}, "service warning");
        }
    }
    EXPECT_EQ(log.count("service warning"), logging::kServiceBurstLines);
    logging::critical("save batch failed: {}", "Input/output error");
    EXPECT_EQ(log.count("save batch failed"), 1u);
}

// A thread started for a host's request (a job's progress thread) logs as
// the request would; one the service starts for itself writes every line.
TEST(LogBudget, AThreadStartedForAHostSpendsThatHostsBudget) {
    testsupport::BudgetClock budgets;
    testsupport::LogCapture log;
    const auto body = [] {
        for (int i = 0; i < 100; ++i) logging::info("progress line {}", i);
    };
    platform::Thread own(body);
    own.awaitEnd();
    EXPECT_EQ(log.count("progress line"), 100u);
    {
        const logging::InputScope request(kHostA);
        platform::Thread forHost(body);
        forHost.awaitEnd();
    }
    EXPECT_EQ(log.count("progress line"), 100u + logging::kBurstLines);
}
