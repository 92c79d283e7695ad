#pragma once
// A host command context on the process model of the fuzz targets and the
// benchmarks (support/ProcessModel.h): the commands read that model's tree
// and view, as the service's read its own; every other operation is the
// unwired default's.

#include "commands/base/CommandContext.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/ProcessModel.h"

namespace testsupport {

class CProcessModelContext : public CUnwiredCommandContext {
public:
    CDeviceSimulator& boards() override { return processTree(); }
    ICommandsModelView& modelView() override { return processModel(); }
};

}  // namespace testsupport
