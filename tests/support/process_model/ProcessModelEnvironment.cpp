// Linked into each suite below app: the process model the code under test
// still reads by its old names exists before the first case, as the
// composition root's does before the service runs.
#include <gtest/gtest.h>

#include "support/ProcessModel.h"

namespace {

class ProcessModelEnvironment : public ::testing::Environment {
public:
    void SetUp() override { testsupport::processModel(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ProcessModelEnvironment);

}  // namespace
