#pragma once
// The process model of the fuzz targets and the benchmarks: a board tree and
// run-time state, linked, built on the first call and kept to the process's
// end. They have no cases to build one each; test cases build their own
// (support/OwnModel.h), and the service's is its application context's.
// Loop thread, as the model.

class CDeviceSimulator;
class CDeviceSimulatorHelper;

namespace testsupport {

// Built on the first call; kept to the process's end.
CDeviceSimulatorHelper& processModel();
// Its board tree.
CDeviceSimulator& processTree();

}  // namespace testsupport
