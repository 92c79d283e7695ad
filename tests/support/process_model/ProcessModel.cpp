#include "support/ProcessModel.h"

#include <memory>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

struct SProcessModel {
    std::unique_ptr<CDeviceSimulator> tree;
    std::unique_ptr<CDeviceSimulatorHelper> state;

    SProcessModel() {
        // The logger must outlive the model, which logs while it is torn
        // down: initialised within this constructor, it goes after it.
        logging::initialise();
        tree = std::make_unique<CDeviceSimulator>();
        state = std::make_unique<CDeviceSimulatorHelper>();
        linkModel(*state, *tree);
    }
    ~SProcessModel() {
        state.reset();  // its output groups refer to the tree's ports
        tree.reset();
    }
};

}  // namespace

namespace testsupport {

CDeviceSimulatorHelper& processModel() {
    static SProcessModel model;
    return *model.state;
}

CDeviceSimulator& processTree() { return processModel().boardTree(); }

}  // namespace testsupport
