#pragma once
// A board tree and its run-time state, linked, owned by one case: a case
// that builds its own model neither finds what the cases before it left in
// a process-wide one nor leaves anything for the cases after it. Loop
// thread, as the model (the case's thread stands in for it).

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace testsupport {

struct OwnModel {
    CDeviceSimulator tree;
    // Declared after the tree, so gone before it: its output groups refer to
    // the tree's ports.
    CDeviceSimulatorHelper state;

    OwnModel() { linkModel(state, tree); }
    OwnModel(const OwnModel&) = delete;
    OwnModel& operator=(const OwnModel&) = delete;
};

}  // namespace testsupport
