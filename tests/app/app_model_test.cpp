// The application's model: built linked, each one its own; no process-wide
// name reaches it, so a second one leaves the service's alone.
#include <gtest/gtest.h>

#include "app/AppContext.h"
#include "app/AppModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

TEST(AppModel, BuildsItsTreeAndStateLinkedAndLeavesTheServicesModelAlone) {
    CDeviceSimulatorHelper& service = getAppContext()->model();
    {
        CAppModel model;
        EXPECT_EQ(model.tree().runTimeState(), &model.state());
        EXPECT_EQ(model.state().getDeviceSimulator(), &model.tree());
        EXPECT_NE(&model.state(), &service);
    }
    EXPECT_EQ(&getAppContext()->model(), &service);
    EXPECT_EQ(service.getDeviceSimulator()->runTimeState(), &service);
}
