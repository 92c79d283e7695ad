// The application's model: built linked, installed for the code that still
// reads it by its old names while it lives, the one before put back after.
#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/AppModel.h"
#include "app/ProcessModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

TEST(AppModel, BuildsItsTreeAndStateLinkedAndInstallsThemWhileItLives) {
    CDeviceSimulatorHelper* service = getDeviceSimulatorHelper();
    ASSERT_EQ(service, &getAppContext()->model());
    {
        CAppModel model;
        EXPECT_EQ(model.tree().runTimeState(), &model.state());
        EXPECT_EQ(model.state().getDeviceSimulator(), &model.tree());
        EXPECT_EQ(getDeviceSimulatorHelper(), &model.state());
        EXPECT_EQ(getDeviceSimulator(), &model.tree());
    }
    // Reading creates nothing: the one installed before is back.
    EXPECT_EQ(getDeviceSimulatorHelper(), service);
    EXPECT_EQ(getDeviceSimulator(), service->getDeviceSimulator());
    EXPECT_EQ(service->getDeviceSimulator()->runTimeState(), service);
}
