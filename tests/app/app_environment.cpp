// Every case in this suite runs with the composition root's services
// installed, as in the running service; a case that needs a fake installs
// it on top for its own scope.

#include <gtest/gtest.h>

#include "app/AppServices.h"

namespace {

class AppServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { installAppServices(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppServicesEnvironment);

}  // namespace
