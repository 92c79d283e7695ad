#include "core/logging/ConsoleSink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink-inl.h>

template class spdlog::sinks::base_sink<platform::Mutex>;

namespace {

// The library's own colours per level, so that a terminal looks as before.
const char* levelColour(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "\033[37m";
        case spdlog::level::debug: return "\033[36m";
        case spdlog::level::info: return "\033[32m";
        case spdlog::level::warn: return "\033[33m\033[1m";
        case spdlog::level::err: return "\033[31m\033[1m";
        case spdlog::level::critical: return "\033[1m\033[41m";
        default: return "";
    }
}
constexpr const char* kColourReset = "\033[m";

bool colourTerminal(int fd) {
    if (::isatty(fd) == 0) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

CConsoleSink::CConsoleSink(int fd, size_t boundBytes) : m_fd(fd), m_writeFd(fd), m_boundBytes(boundBytes) {
    m_what = fd == 1 ? "standard output" : fd == 2 ? "standard error" : "descriptor " + std::to_string(fd);
    m_colour = colourTerminal(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        m_kind = EKind::RegularFile;
        m_fileBytes = static_cast<size_t>(st.st_size);
    } else if (S_ISSOCK(st.st_mode)) {
        m_kind = EKind::Socket;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A description of our own: O_NONBLOCK on the inherited one would
        // reach every other process writing through it.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            m_writeFd = own;
            m_kind = EKind::Reopened;
        }
    }
}

CConsoleSink::~CConsoleSink() {
    if (m_writeFd != m_fd) ::close(m_writeFd);
}

long CConsoleSink::writeSome(const char* data, size_t size) {
    for (;;) {
        ssize_t n = 0;
        if (m_kind == EKind::Socket) {
            n = ::send(m_writeFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            n = ::write(m_writeFd, data, size);
        }
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

bool CConsoleSink::drain() {
    while (!m_pending.empty()) {
        const long n = writeSome(m_pending.data(), m_pending.size());
        if (n <= 0) {
            // A reader gone for good (EPIPE, a closed terminal) takes nothing
            // any more: what waited is lost, counted as one line.
            if (n < 0) {
                m_pending.clear();
                m_dropped.fetch_add(1, std::memory_order_relaxed);
            }
            break;
        }
        m_pending.erase(0, static_cast<size_t>(n));
    }
    m_behind.store(!m_pending.empty(), std::memory_order_relaxed);
    return m_pending.empty();
}

void CConsoleSink::keepFileBounded(size_t next) {
    if (m_kind != EKind::RegularFile || m_boundBytes == 0 || m_fileBytes + next <= m_boundBytes) return;
    // Another writer (standard error on the same file) may have moved it.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0) m_fileBytes = static_cast<size_t>(st.st_size);
    if (m_fileBytes + next <= m_boundBytes) return;
    if (::ftruncate(m_fd, 0) != 0) return;  // a file we may not cut keeps growing, as before
    ::lseek(m_fd, 0, SEEK_SET);
    m_restarts.fetch_add(1, std::memory_order_relaxed);
    const std::string notice =
        fmt::format("TamrikService console: {} passed {} bytes and was started again; the log files keep every line\n",
                    m_what, m_boundBytes);
    const long n = writeSome(notice.data(), notice.size());
    m_fileBytes = n > 0 ? static_cast<size_t>(n) : 0;
}

void CConsoleSink::deliver(const char* data, size_t size) {
    keepFileBounded(size);
    if (!drain()) {
        if (m_pending.size() + size <= kPendingBytes) {
            m_pending.append(data, size);
        } else {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        return;
    }
    const long n = writeSome(data, size);
    if (n < 0) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_kind == EKind::RegularFile) m_fileBytes += static_cast<size_t>(n);
    // The rest of a line begun waits, so that no line is torn.
    if (static_cast<size_t>(n) < size) {
        m_pending.append(data + n, size - static_cast<size_t>(n));
        m_behind.store(true, std::memory_order_relaxed);
    }
}

void CConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t text;
    formatter_->format(msg, text);
    if (m_colour && msg.color_range_end > msg.color_range_start) {
        std::string coloured;
        coloured.reserve(text.size() + 16);
        coloured.append(text.data(), msg.color_range_start);
        coloured.append(levelColour(msg.level));
        coloured.append(text.data() + msg.color_range_start, msg.color_range_end - msg.color_range_start);
        coloured.append(kColourReset);
        coloured.append(text.data() + msg.color_range_end, text.size() - msg.color_range_end);
        deliver(coloured.data(), coloured.size());
        return;
    }
    deliver(text.data(), text.size());
}

void CConsoleSink::flush_() { drain(); }

CQueuedLogger::CQueuedLogger(std::string name, spdlog::sinks_init_list sinks,
                             std::shared_ptr<spdlog::details::thread_pool> pool, size_t queuedLines,
                             std::vector<std::shared_ptr<CConsoleSink>> consoles)
    : spdlog::logger(name),
      m_queued(std::make_shared<spdlog::async_logger>(name, sinks, pool,
                                                      spdlog::async_overflow_policy::overrun_oldest)),
      m_pool(pool),
      m_capacity(queuedLines),
      m_consoles(std::move(consoles)) {
    // This logger decides the level; the one behind it passes everything on.
    m_queued->set_level(spdlog::level::trace);
    for (size_t i = 0; i < m_consoles.size(); ++i) m_consoleReported.push_back(std::make_unique<std::atomic<uint64_t>>(0));
}

uint64_t CQueuedLogger::linesDropped() const {
    const auto pool = m_pool.lock();
    return m_discarded.load(std::memory_order_relaxed) + (pool ? pool->overrun_counter() : 0);
}

void CQueuedLogger::post(const std::string& text) {
    m_queued->log(spdlog::level::warn, spdlog::string_view_t(text.data(), text.size()));
}

void CQueuedLogger::reportDrops(spdlog::details::thread_pool& pool) {
    // Written only once the queue has room again, so that the count itself
    // does not crowd out what comes next.
    if (pool.queue_size() >= m_capacity / 2) return;
    const uint64_t dropped = m_discarded.load(std::memory_order_relaxed) + pool.overrun_counter();
    uint64_t told = m_queueReported.load(std::memory_order_relaxed);
    if (dropped > told && m_queueReported.compare_exchange_strong(told, dropped)) {
        post(fmt::format("{} log lines dropped: the writer is behind", dropped - told));
    }
    for (size_t i = 0; i < m_consoles.size(); ++i) {
        const CConsoleSink& console = *m_consoles[i];
        if (console.behind()) continue;
        const uint64_t lost = console.linesDropped();
        std::atomic<uint64_t>& reported = *m_consoleReported[i];
        uint64_t before = reported.load(std::memory_order_relaxed);
        if (lost > before && reported.compare_exchange_strong(before, lost)) {
            post(fmt::format("{} log lines dropped: {} is behind", lost - before, console.what()));
        }
    }
}

void CQueuedLogger::sink_it_(const spdlog::details::log_msg& msg) {
    const auto pool = m_pool.lock();
    if (!pool) return;  // the process is ending: finishServiceLogging writes directly
    reportDrops(*pool);
    // A full queue drops the line rather than wait for the writer. Two
    // threads passing this check together may still fill it: the library
    // then drops the oldest line, counted as well.
    if (pool->queue_size() >= m_capacity) {
        m_discarded.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_queued->log(msg.time, msg.source, msg.level, msg.payload);
}

void CQueuedLogger::flush_() {
    const auto pool = m_pool.lock();
    if (!pool) return;
    reportDrops(*pool);
    m_queued->flush();
}
