#include "core/logging/LogSetup.h"

#include <link.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <semaphore.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <memory>
#include "platform/Locks.h"

#include <cstdio>
#include <cstring>

#include <spdlog/async.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/logging/ConsoleSink.h"

#include "core/threads/ThreadName.h"
#include "platform/Log.h"
#include "platform/RotatingFile.h"
#include "platform/SignalSafeWait.h"
#include "platform/Thread.h"

namespace {

// How long a log file that cannot be opened or rotated waits before the next try.
constexpr std::chrono::milliseconds kLogFileRetry = std::chrono::seconds(30);
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_writerKnown{false};
pthread_t g_writerThread;
std::atomic<bool> g_finishing{false};
// Both loggers live until the process ends: a thread that took the default
// logger's address just before the switch may still be using it.
std::shared_ptr<spdlog::logger>* g_queued = nullptr;
std::shared_ptr<spdlog::logger>* g_direct = nullptr;

// The crash path allocates nothing and takes no lock: a crash inside the
// allocator, or while a thread holds a logging lock, must still say so. Its
// line is made in a buffer on the handler's stack from what set-up kept
// here (the log file's path, the local time's offset) and written with
// write(2); the queued lines are written by a thread kept waiting for this
// since set-up, which the handler wakes (sem_post) and waits for, at most
// kCrashDrainBound.
constexpr size_t kCrashPathBytes = 4096;
constexpr std::chrono::milliseconds kCrashDrainBound{5000};
char g_crashFilePath[kCrashPathBytes] = {};
long g_utcOffsetSeconds = 0;
sem_t g_crashDrainAsked;
std::atomic<bool> g_crashDrainerWaiting{false};
std::atomic<bool> g_crashDrained{false};

// Writes the queued lines and flushes the sinks, once.
void drainQueuedLines() {
    if (g_direct == nullptr || g_finishing.exchange(true)) return;
    // Dropping the pool lets its writer take every queued line, then joins it
    // (not from the writer itself, which would wait for itself).
    const bool onWriter = g_writerKnown.load() && pthread_equal(pthread_self(), g_writerThread);
    if (!onWriter) spdlog::details::registry::instance().set_tp(nullptr);
    (*g_direct)->flush();
}

void waitForCrashThenDrain() {
    setThreadName("LogCrashDrain");
    while (::sem_wait(&g_crashDrainAsked) != 0 && errno == EINTR) {
    }
    struct SDrained {
        ~SDrained() { g_crashDrained.store(true); }
    } drained;
    drainQueuedLines();
}

const char* crashSignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "a crash signal";
    }
}

// A bounded text appender over a caller's buffer: no allocation.
struct SCrashLine {
    char* at;
    char* end;
    void text(const char* part) {
        while (*part != '\0' && at < end) *at++ = *part++;
    }
    void number(long long value, int width) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long rest = negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 && count < 20);
        while (count < width) digits[count++] = '0';
        if (negative && at < end) *at++ = '-';
        while (count > 0 && at < end) *at++ = digits[--count];
    }
};

// "[YYYY-MM-DD HH:MM:SS.mmm] [TamrikService] [critical] ": the logger's own
// pattern, in local time, at the head of each line the crash path writes.
void crashLineHead(SCrashLine& line) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds;
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // The civil date of a day count from 1970-01-01 (proleptic Gregorian).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    line.text("[");
    line.number(year, 4);
    line.text("-");
    line.number(month, 2);
    line.text("-");
    line.number(day, 2);
    line.text(" ");
    line.number(seconds / 3600, 2);
    line.text(":");
    line.number(seconds / 60 % 60, 2);
    line.text(":");
    line.number(seconds % 60, 2);
    line.text(".");
    line.number(now.tv_nsec / 1000000, 3);
    line.text("] [TamrikService] [critical] ");
}

// The head, then "TamrikService ended by signal N (NAME)\n".
size_t formatCrashLine(char* buffer, size_t size, int signal) {
    SCrashLine line{buffer, buffer + size - 1};
    crashLineHead(line);
    line.text("TamrikService ended by signal ");
    line.number(signal, 1);
    line.text(" (");
    line.text(crashSignalName(signal));
    line.text(")\n");
    return static_cast<size_t>(line.at - buffer);
}

// The executable's own text: frames inside it are written as the addresses
// the same build's symbols name (addr2line -e TamrikService 0xADDRESS).
extern "C" const char __executable_start[];  // unknown bound: the headers are read through it
extern "C" const char etext[];

// Where the executable was loaded against where it was linked: its ELF
// header and program headers are mapped at its start (read, not called:
// the crash path may take no loader lock).
uintptr_t executableLoadBias() {
    const auto start = reinterpret_cast<uintptr_t>(__executable_start);
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(start);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return start;
    const auto* program = reinterpret_cast<const ElfW(Phdr)*>(start + header->e_phoff);
    for (int i = 0; i < header->e_phnum; ++i) {
        if (program[i].p_type == PT_LOAD && program[i].p_offset == 0) return start - program[i].p_vaddr;
    }
    return start;
}

constexpr int kCrashFrames = 24;

// The return addresses of the crashed stack, through the signal frame, by the
// unwinder C++ exceptions already link (glibc's backtrace() would load it
// with dlopen on its first call, which allocates).
struct SCrashFrames {
    void** at;
    int count;
};

_Unwind_Reason_Code collectCrashFrame(_Unwind_Context* context, void* arg) {
    auto* frames = static_cast<SCrashFrames*>(arg);
    if (frames->count >= kCrashFrames) return _URC_END_OF_STACK;
    frames->at[frames->count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

// "[...] [critical] crash detail: thread NAME, code C, address 0xA, frames
// +0xADDR 0xABS ...\n": where the fault came from, on the line before the
// crash line (frames inside the executable as its own addresses, others absolute).
size_t formatCrashDetail(char* buffer, size_t size, const siginfo_t* info, void* const* frames, int count) {
    SCrashLine line{buffer, buffer + size - 1};
    crashLineHead(line);
    const auto hex = [&line](uintptr_t value) {
        char digits[2 * sizeof(uintptr_t)];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        line.text("0x");
        while (count > 0 && line.at < line.end) *line.at++ = digits[--count];
    };
    char thread[17] = {};
    (void)::prctl(PR_GET_NAME, thread, 0, 0, 0);
    line.text("crash detail: thread ");
    line.text(thread);
    line.text(", code ");
    line.number(info != nullptr ? info->si_code : 0, 1);
    line.text(", address ");
    hex(info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    line.text(", frames");
    const auto start = reinterpret_cast<uintptr_t>(__executable_start);
    const auto end = reinterpret_cast<uintptr_t>(etext);
    const uintptr_t bias = executableLoadBias();
    for (int i = 0; i < count; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(frames[i]);
        line.text(" ");
        if (at >= start && at < end) {
            line.text("+");
            hex(at - bias);
        } else {
            hex(at);
        }
    }
    line.text("\n");
    return static_cast<size_t>(line.at - buffer);
}

void writeWhole(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void onCrashSignal(int signal, siginfo_t* info, void*) {
    // The disposition is back to the default (SA_RESETHAND): a second fault
    // while writing ends the process at once.
    const int savedErrno = errno;
    char line[256];
    const size_t size = formatCrashLine(line, sizeof line, signal);
    void* frames[kCrashFrames];
    SCrashFrames collected{frames, 0};
    (void)_Unwind_Backtrace(collectCrashFrame, &collected);
    char detail[256 + kCrashFrames * 20];
    const size_t detailSize = formatCrashDetail(detail, sizeof detail, info, frames, collected.count);
    // Standard error first: nothing below can keep it from a reader.
    writeWhole(STDERR_FILENO, detail, detailSize);
    writeWhole(STDERR_FILENO, line, size);
    // The queued lines, unless the writer is what crashed (it would wait for itself).
    const bool onWriter = g_writerKnown.load() && pthread_equal(pthread_self(), g_writerThread);
    if (!onWriter && g_crashDrainerWaiting.exchange(false)) {
        ::sem_post(&g_crashDrainAsked);
        (void)platform::waitForFlagInSignalHandler(g_crashDrained, kCrashDrainBound);
    }
    // Then the file, after what was queued before the crash.
    if (g_crashFilePath[0] != '\0') {
        const int fd = ::open(g_crashFilePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            writeWhole(fd, detail, detailSize);
            writeWhole(fd, line, size);
            ::close(fd);
        }
    }
    errno = savedErrno;
    std::raise(signal);
}

// Kept for the crash path: the file's path and the local time's offset, and
// the thread that writes the queued lines then.
void prepareCrashPath(const std::string& filePath) {
    if (filePath.size() < kCrashPathBytes) std::memcpy(g_crashFilePath, filePath.c_str(), filePath.size() + 1);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) g_utcOffsetSeconds = local.tm_gmtoff;
    if (g_crashDrainerWaiting.load() || ::sem_init(&g_crashDrainAsked, 0, 0) != 0) return;
    try {
        platform::Thread drainer(waitForCrashThenDrain);
        drainer.detach();
        g_crashDrainerWaiting.store(true);
    } catch (const std::system_error&) {
        // Without it a crash still writes its own line; the queued lines are lost.
    }
}

void installCrashFlush() {
    struct sigaction action {};
    action.sa_sigaction = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

// The rotating log file. Unlike the library's own sink it never throws and
// never truncates: a file that cannot be opened leaves the other sinks
// writing and is tried again later, a rotation the folder refuses leaves
// the file growing and is tried again later. What goes wrong with the file
// is written into the file itself once it can be, and to standard error.
class CServiceFileSink final : public spdlog::sinks::base_sink<platform::Mutex> {
public:
    CServiceFileSink(const std::string& path, size_t fileBytes, size_t files, std::chrono::milliseconds retryAfter)
        : m_file(path, fileBytes, files, retryAfter) {}
    bool open() {
        platform::LockGuard lock(mutex_);
        const bool opened = m_file.open();
        m_file.takeNotice();  // the caller reports a failed first open
        return opened;
    }
    int lastError() {
        platform::LockGuard lock(mutex_);
        return m_file.lastError();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        m_file.write(std::string_view(text.data(), text.size()));
        reportNotice(msg);
    }
    void flush_() override {
        m_file.flush();
        const spdlog::details::log_msg now("TamrikService", spdlog::level::warn, spdlog::string_view_t{});
        reportNotice(now);
    }

private:
    void reportNotice(const spdlog::details::log_msg& about) {
        const std::string notice = m_file.takeNotice();
        if (notice.empty()) return;
        // Not through the logger: this runs on its writer, inside the sink.
        std::fprintf(stderr, "TamrikService log file: %s\n", notice.c_str());
        spdlog::details::log_msg line(about.time, spdlog::source_loc{}, about.logger_name, spdlog::level::warn,
                                      spdlog::string_view_t(notice));
        spdlog::memory_buf_t text;
        formatter_->format(line, text);
        m_file.write(std::string_view(text.data(), text.size()));
        m_file.takeNotice();
    }

    platform::CRotatingFile m_file;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> makeServiceFileSink(const std::string& path, size_t fileBytes, size_t files,
                                                         std::chrono::milliseconds retryAfter, int* openError) {
    auto sink = std::make_shared<CServiceFileSink>(path, fileBytes, files, retryAfter);
    const bool opened = sink->open();
    if (openError != nullptr) *openError = opened ? 0 : sink->lastError();
    return sink;
}

void setUpServiceLogging(const std::string& logDir, size_t fileBytes, size_t files, size_t queuedLines) {
    if (queuedLines < 2) queuedLines = 2;
    // The library's writer and flusher threads are made here, outside the
    // service's own thread home: they take the stop signals held back, as
    // every thread but the loop's does, or a signal delivered to one of them
    // ran its handler beside the loop's teardown.
    const platform::threadhome::StopSignalsHeldBack held;
    spdlog::init_thread_pool(queuedLines, 1, [] {
        setThreadName("LogWriter");
        g_writerThread = pthread_self();
        g_writerKnown.store(true);
    });
    // The console is bounded like one log file when it is a file, and is
    // never waited for when it is a pipe nobody reads.
    auto console = std::make_shared<CConsoleSink>(1, fileBytes);
    console->set_level(spdlog::level::info);
    // The few critical lines (saves failing among them) go to standard error
    // as well: the log file may sit on the very disk that is failing.
    auto alerts = std::make_shared<CConsoleSink>(2, fileBytes);
    alerts->set_level(spdlog::level::critical);
    int openError = 0;
    auto file = makeServiceFileSink(logDir + "/rotating.log", fileBytes, files, kLogFileRetry, &openError);
    file->set_level(spdlog::level::info);
    const spdlog::sinks_init_list sinks{console, alerts, file};
    // A full queue loses the line, counted, rather than make the thread that
    // logs (the main loop) wait for the writer.
    auto logger = std::make_shared<CQueuedLogger>("TamrikService", sinks, spdlog::thread_pool(), queuedLines,
                                                  std::vector<std::shared_ptr<CConsoleSink>>{console, alerts});
    logger->set_level(spdlog::level::info);
    auto direct = std::make_shared<spdlog::logger>("TamrikService", sinks);
    direct->set_level(spdlog::level::info);
    g_queued = new std::shared_ptr<spdlog::logger>(logger);
    g_direct = new std::shared_ptr<spdlog::logger>(direct);
    spdlog::set_default_logger(logger);
    // No flush level: lines reach the file at the latest a second later.
    spdlog::flush_every(std::chrono::seconds(1));
    std::atexit(finishServiceLogging);
    prepareCrashPath(logDir + "/rotating.log");
    installCrashFlush();
    if (openError != 0) {
        logging::critical("logging: the log folder {} cannot be written ({}): logging to the console and standard "
                          "error only, the file is tried again every {} s",
                          logDir, std::strerror(openError),
                          std::chrono::duration_cast<std::chrono::seconds>(kLogFileRetry).count());
    }
}

void finishServiceLogging() {
    if (g_direct == nullptr || g_finishing.load()) return;
    // From here on lines go straight to the same sinks (they lock on their own).
    spdlog::set_default_logger(*g_direct);
    drainQueuedLines();
}
