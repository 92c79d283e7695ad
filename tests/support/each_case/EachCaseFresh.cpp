// Linked into every test executable (not into the support library, whose
// objects only come along when referenced). Each case starts with the log
// budgets a fresh process has: a case that counts a site's lines must not
// find them spent by the cases run before it in the same process, as the
// test command's shards and shuffled orders run them.

#include <gtest/gtest.h>

#include "platform/Log.h"

namespace {

class EachCaseFresh : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { logging::refillBudgets(); }
};

const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EachCaseFresh);
    return true;
}();

}  // namespace
