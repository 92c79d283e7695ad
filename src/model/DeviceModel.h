#pragma once
// The root of the device model: the board tree and the run-time state beside
// it. getDeviceSimulator creates both on its first call; afterwards every
// subsystem reaches the run-time state through g_deviceSimulatorHelper.
// Thread-safe: creation is serialised by one global mutex.

#include <string_view>

#include "model/ModelEffects.h"
#include "platform/Log.h"

class CDeviceSimulator;
class CDeviceSimulatorHelper;

// Set when the tree is built (null while its constructor runs) and never
// cleared afterwards. Call getDeviceSimulator once before reading it.
extern CDeviceSimulatorHelper* g_deviceSimulatorHelper;

// The one board tree, created with its run-time state on the first call and
// deleted at process exit.
CDeviceSimulator* getDeviceSimulator();

// The run-time state, creating the model first when needed.
CDeviceSimulatorHelper* getDeviceSimulatorHelper();

// The one-second health probes, in their order: temperature, resource usage,
// fans, HDMI interface; returns the pushes they ask for. Loop thread: the
// housekeeping timer posts them there.
SModelEffects runDeviceHealthProbes();

// The model handed to code that runs on what it is given, or, when none was
// (a wiring fault), an empty one that no device state reaches: the error
// line "<who>: no model handed in, a blank one is used" is budgeted at the
// caller's site.
CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who,
                                    logging::Site where = {__builtin_FILE(), __builtin_LINE()});
