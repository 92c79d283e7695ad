#pragma once
// The process model of the fuzz targets and the benchmarks: a board tree and
// run-time state, linked and installed under the old names
// (app/ProcessModel.h), as the composition root installs the service's; a
// fuzz target or benchmark without the application context asks for it
// first. Test cases build their own (support/OwnModel.h). Loop thread, as
// the model.

class CDeviceSimulatorHelper;

namespace testsupport {

// Built and installed on the first call; kept to the process's end.
CDeviceSimulatorHelper& processModel();

}  // namespace testsupport
