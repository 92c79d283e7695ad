#pragma once
// The process's model under its old names. No code below app reads them
// (scripts/check_layers.py refuses the names and this header there): every
// module is handed the model it reads. The composition root installs its
// model here (CAppModel) and app's own suites read it by these names; the
// suites below app build the model each case reads and install none (only
// the fuzz targets and the benchmarks, which have no cases, install one for
// the process). A read gives what was installed, null before: it creates
// nothing. Set before any thread that
// reads them starts; any thread.

class CDeviceSimulator;
class CDeviceSimulatorHelper;

// The installed run-time state, or null.
extern CDeviceSimulatorHelper* g_deviceSimulatorHelper;

// The installed state's board tree (its blank one while none is linked),
// or null when no state is installed.
CDeviceSimulator* getDeviceSimulator();

// The installed run-time state, or null.
CDeviceSimulatorHelper* getDeviceSimulatorHelper();

// Makes the model the one the names above read; returns the one installed
// before, which the owner puts back when its model goes.
CDeviceSimulatorHelper* installProcessModel(CDeviceSimulatorHelper* model);
