#pragma once
// The process's model under its old names, for the code below app that is
// not yet handed the model it reads; each such call is on its way to what
// its caller hands it, and these go with the last one. They read what the
// composition root installed (CAppModel; in a test, the tests' process
// model), null before: a read creates nothing. Set before any thread that
// reads them starts; any thread.

class CDeviceSimulator;
class CDeviceSimulatorHelper;

// The installed run-time state, or null.
extern CDeviceSimulatorHelper* g_deviceSimulatorHelper;

// The installed state's board tree, or null.
CDeviceSimulator* getDeviceSimulator();

// The installed run-time state, or null.
CDeviceSimulatorHelper* getDeviceSimulatorHelper();

// Makes the model the one the names above read; returns the one installed
// before, which the owner puts back when its model goes.
CDeviceSimulatorHelper* installProcessModel(CDeviceSimulatorHelper* model);
