#pragma once
// The tests' process model: a board tree and run-time state, linked and
// installed for the tests and fuzz targets that read the model by its old
// names (app/ProcessModel.h), as the composition root installs the service's. The
// suites below app build it before their first case
// (tests/support/process_model); a benchmark or fuzz target without the
// application context asks for it first. A test that can hand a model
// builds its own instead. Loop thread, as the model.

class CDeviceSimulatorHelper;

namespace testsupport {

// Built and installed on the first call; kept to the process's end.
CDeviceSimulatorHelper& processModel();

}  // namespace testsupport
