// Every case in this suite runs with the application context wired as in
// the running service (its router hands each frame object the context's
// services); a case that needs a fake hands it to what it builds.

#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/AppServices.h"

namespace {

class AppServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { wireAppServices(*getAppContext()); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppServicesEnvironment);

}  // namespace
