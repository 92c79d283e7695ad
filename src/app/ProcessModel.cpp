/*
 * Keeps the installed model in one global pointer that the getters read; it doesn't own the model,
 * so replacing it deletes nothing.
 */
#include "app/ProcessModel.h"

#include "model/state/DeviceSimulatorHelper.h"

CDeviceSimulatorHelper* g_deviceSimulatorHelper = nullptr;

CDeviceSimulator* getDeviceSimulator() {
    return g_deviceSimulatorHelper != nullptr ? &g_deviceSimulatorHelper->boardTree() : nullptr;
}

CDeviceSimulatorHelper* getDeviceSimulatorHelper() { return g_deviceSimulatorHelper; }

// Installing B over A returns A; passing A back restores it, and passing null makes both getters
// return null.
CDeviceSimulatorHelper* installProcessModel(CDeviceSimulatorHelper* model) {
    CDeviceSimulatorHelper* previous = g_deviceSimulatorHelper;
    g_deviceSimulatorHelper = model;
    return previous;
}
