// Layer hot backup and the low-delay layer states are not modelled yet: the
// output-group list calls them after a canvas switch or copy, and they do
// nothing until that work arrives.

#include "model/state/DeviceSimulatorHelper.h"

void CDeviceSimulatorHelper::updateLayerBackupMap() {}

void CDeviceSimulatorHelper::dealLayerLowVsyncDelayStatus(bool /*upload*/) {}
