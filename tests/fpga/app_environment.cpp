// The frames in this suite leave through the composition root's services
// (router, output threads), installed as in the running service.

#include <gtest/gtest.h>

#include "app/AppServices.h"

namespace {

class AppServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { installAppServices(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new AppServicesEnvironment);

}  // namespace
