// The service's logger writes its file off the logging threads; the lines
// logged just before the process ends reach the file all the same: at a
// normal exit and at a crash signal (whose default action still follows).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <spdlog/spdlog.h>

#include "core/LogSetup.h"
#include "support/TempDataRoot.h"

namespace {

enum class EEnd { Exit, Segfault, Abort };

// Runs a child that sets up the logger in dir, logs `lines` lines and ends
// the given way; returns its wait status.
int runChild(const std::string& dir, int lines, EEnd end) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The console sink's copy is of no interest here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(98);
        setUpServiceLogging(dir, 16 * 1024 * 1024, 2);
        for (int i = 0; i < lines; ++i) spdlog::info("line {} of the child", i);
        switch (end) {
            case EEnd::Exit: std::exit(3);
            case EEnd::Segfault: std::raise(SIGSEGV); break;
            case EEnd::Abort: std::abort();
        }
        ::_exit(99);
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

TEST(ServiceLogging, LinesLoggedJustBeforeTheEndReachTheFile) {
    struct Case {
        EEnd end;
        int signal;  // 0: a normal exit with status 3
    };
    for (const Case& c : {Case{EEnd::Exit, 0}, Case{EEnd::Segfault, SIGSEGV}, Case{EEnd::Abort, SIGABRT}}) {
        testsupport::TempDataRoot root;
        const int lines = 5000;  // more than the writer can have written when the end comes
        const int status = runChild(root.path(), lines, c.end);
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
    }
}
