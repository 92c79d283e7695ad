#pragma once
// The links a media worker is handed in the media tests: the tests' slots
// (testsupport::withSlotLinksOnModel) around the model of the case's own,
// and the loop door the case hands (none: the unwired one, no loop running).

#include "media/MediaLinks.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/SlotLinks.h"

namespace mediatest {

inline SMediaLinks linksFor(CDeviceSimulatorHelper& model) {
    return testsupport::withSlotLinksOnModel<SMediaLinks>(model);
}

// The same on the loop door the case hands.
inline SMediaLinks linksFor(CDeviceSimulatorHelper& model, ILoopDoor& loop) {
    return testsupport::withSlotLinksOnModel<SMediaLinks>(model, loop);
}

}  // namespace mediatest
