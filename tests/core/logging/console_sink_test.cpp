// The log never waits: a full queue to the writer drops the line being
// logged and counts it, the count written once there is room again; the
// console is written without blocking, a line that a reader does not take
// now is counted, never waited for; a console that is a file is bounded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/ConsoleSink.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include "support/TempDataRoot.h"
#include "support/Waits.h"

namespace {

// A sink that holds the writer inside its first line until opened: a
// writer stuck behind a console nobody reads.
class CGateSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_gate);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_gate);
        return m_changed.wait_for(lock, std::chrono::milliseconds(testsupport::kEventWaitMs), [this] { return m_entered; });
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_gate);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::unique_lock<std::mutex> lock(m_gate);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        m_lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
    std::vector<std::string> m_lines;
};

spdlog::details::log_msg infoLine(const std::string& text) {
    return spdlog::details::log_msg("t", spdlog::level::info, spdlog::string_view_t(text.data(), text.size()));
}

std::string readAvailable(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

// 100 lines while the writer is held inside the first: the queue of 8 keeps
// 8, the other 91 are dropped and every call returns; once the writer goes
// on, the next line is preceded by the count.
TEST(LogQueue, AFullQueueDropsWithACountWrittenWhenRoomReturns) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8, 1);
    auto gate = std::make_shared<CGateSink>();
    auto logger = std::make_shared<CQueuedLogger>("t", spdlog::sinks_init_list{gate}, pool, 8,
                                                  std::vector<std::shared_ptr<CConsoleSink>>{});
    logger->info("line 0");
    ASSERT_TRUE(gate->waitEntered());
    for (int i = 1; i < 100; ++i) logger->info("line {}", i);
    EXPECT_EQ(logger->linesDropped(), 91u);
    gate->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->lines().size() == 9; }));
    logger->info("after");
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->lines().size() == 11; }));
    const std::vector<std::string> lines = gate->lines();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
    EXPECT_EQ(lines[9], "91 log lines dropped: the writer is behind");
    EXPECT_EQ(lines[10], "after");
    logger->info("later");
    ASSERT_TRUE(testsupport::waitUntil([&] { return gate->lines().size() == 12; }));
    EXPECT_EQ(gate->lines().back(), "later") << "a count is written once";
    logger.reset();
    // The writer thread ends before the sink it may still be leaving goes.
    pool.reset();
}

// A pipe whose reader takes nothing (full from the start, its writing side
// left blocking, as a supervisor's): 100 lines of 1 KiB all return; what
// does not fit the sink's small buffer is counted; once the reader drains,
// whole lines come out in order and nothing waits any more.
TEST(LogQueue, AConsolePipeNobodyReadsCountsLinesAndNeverBlocks) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

    CConsoleSink sink(fds[1], 0);
    sink.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
    const std::string body(1000, 'a');
    for (int i = 0; i < 100; ++i) sink.log(infoLine(fmt::format("{:03} {}", i, body)));
    EXPECT_TRUE(sink.behind());
    const uint64_t dropped = sink.linesDropped();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, 100u);

    std::string out = readAvailable(fds[0]);
    ASSERT_GE(out.size(), 4096u);
    out.erase(0, out.find_first_not_of('x'));
    for (int turn = 0; turn < 64 && sink.behind(); ++turn) {
        sink.flush();
        out += readAvailable(fds[0]);
    }
    EXPECT_FALSE(sink.behind());
    size_t lines = 0;
    for (size_t at = 0; at < out.size(); ++lines) {
        const size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(out.substr(at, end - at), fmt::format("{:03} {}", lines, body)) << "line " << lines;
        at = end + 1;
    }
    EXPECT_EQ(lines + dropped, 100u);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A console redirected to a file is cut back past its bound, with a first
// line saying so, rather than grow without end.
TEST(LogQueue, AConsoleFileStaysWithinItsBound) {
    testsupport::TempDataRoot root;
    const std::string path = root.at("/console.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    {
        CConsoleSink sink(fd, 1000);
        sink.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
        for (int i = 0; i < 50; ++i) sink.log(infoLine(fmt::format("{:03} {}", i, std::string(95, 'b'))));
        EXPECT_GE(sink.restarts(), 4u);
        EXPECT_EQ(sink.linesDropped(), 0u);
    }
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 1000 + 200);
    const std::string text = root.readFile("/console.log");
    EXPECT_EQ(text.rfind("TamrikService console: descriptor ", 0), 0u) << text.substr(0, 100);
    EXPECT_NE(text.find("passed 1000 bytes and was started again"), std::string::npos);
    EXPECT_NE(text.find("049 bbb"), std::string::npos) << "the newest line is kept";
}
