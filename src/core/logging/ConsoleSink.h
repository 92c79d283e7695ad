#pragma once
// The console sinks of the service's log (standard output, and standard
// error for critical lines) and the queued logger in front of every sink.
// Neither ever waits: the writer thread writes the console without
// blocking, so a supervisor that stops reading a pipe costs lines, counted,
// never the writer; and a full queue costs the line being logged, counted,
// never the thread that logs it (the main loop first of all). Each count is
// written as one warning once there is room again. Included by LogSetup.cpp
// and tests only (it brings spdlog in).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>

// The library is built with its sink for the standard mutexes only: the one
// taking the project's mutex is instantiated once, in ConsoleSink.cpp, and
// every sink of the service's log derives from that one.
extern template class spdlog::sinks::base_sink<platform::Mutex>;

// Writes formatted lines to a descriptor (1 or 2) without blocking: a pipe
// or terminal through a non-blocking description of its own (the
// supervisor's stays as it was), a socket with MSG_DONTWAIT. What cannot be
// written now waits in a small buffer; a line that does not fit there is
// dropped and counted. A regular file (output redirected to a file) is
// bounded like the log: past boundBytes it is cut back to empty, with a
// first line saying so. Colours only on a terminal. Runs on the logger's
// writer; the counters are thread-safe.
class CConsoleSink final : public spdlog::sinks::base_sink<platform::Mutex> {
public:
    // What may wait for a slow reader before lines are dropped.
    static constexpr size_t kPendingBytes = 64 * 1024;

    CConsoleSink(int fd, size_t boundBytes);
    ~CConsoleSink() override;

    // Lines not written since the start.
    uint64_t linesDropped() const { return m_dropped.load(std::memory_order_relaxed); }
    // Whether text still waits for the reader.
    bool behind() const { return m_behind.load(std::memory_order_relaxed); }
    // Times a regular file was cut back at its bound.
    uint64_t restarts() const { return m_restarts.load(std::memory_order_relaxed); }
    // "standard output", "standard error" or "descriptor N".
    const std::string& what() const { return m_what; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    enum class EKind { Plain, Reopened, Socket, RegularFile };
    void deliver(const char* data, size_t size);
    // Writes what waits; true when nothing waits any more.
    bool drain();
    // Bytes taken by the descriptor now (0 when it takes none), or -1 on
    // a failure other than "not now".
    long writeSome(const char* data, size_t size);
    void keepFileBounded(size_t next);

    const int m_fd;
    int m_writeFd;
    EKind m_kind = EKind::Plain;
    bool m_colour = false;
    const size_t m_boundBytes;
    size_t m_fileBytes = 0;
    std::string m_pending;
    std::string m_what;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<bool> m_behind{false};
    std::atomic<uint64_t> m_restarts{0};
};

// The process's queued logger: in front of an asynchronous logger, whose
// log call then never waits for its writer. A line logged while the queue is full is dropped
// and counted ("N log lines dropped: the writer is behind", written once
// the queue has room again, at the next line or the next second's flush);
// lines the console sinks dropped are reported the same way
// ("N log lines dropped: standard output is behind") once they have room.
class CQueuedLogger final : public spdlog::logger {
public:
    CQueuedLogger(std::string name, spdlog::sinks_init_list sinks, std::shared_ptr<spdlog::details::thread_pool> pool,
                  size_t queuedLines, std::vector<std::shared_ptr<CConsoleSink>> consoles);

    // Lines the full queue cost since the start.
    uint64_t linesDropped() const;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void reportDrops(spdlog::details::thread_pool& pool);
    void post(const std::string& text);

    std::shared_ptr<spdlog::async_logger> m_queued;
    std::weak_ptr<spdlog::details::thread_pool> m_pool;
    const size_t m_capacity;
    std::vector<std::shared_ptr<CConsoleSink>> m_consoles;
    std::atomic<uint64_t> m_discarded{0};
    std::atomic<uint64_t> m_queueReported{0};
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> m_consoleReported;
};
