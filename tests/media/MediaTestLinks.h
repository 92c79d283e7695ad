#pragma once
// The links a media worker is handed in the media tests: the tests' slots
// (testsupport::withSlotLinksOnModel) around the model of the case's own.

#include "media/MediaLinks.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/SlotLinks.h"

namespace mediatest {

inline SMediaLinks linksFor(CDeviceSimulatorHelper& model) {
    return testsupport::withSlotLinksOnModel<SMediaLinks>(model);
}

}  // namespace mediatest
