#include "app/AppModel.h"

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// The logging registry must outlive the model, which logs while it is torn
// down: initialised before the first model is, it goes after the last.
bool loggingFirst() {
    logging::initialise();
    return true;
}

}  // namespace

CAppModel::CAppModel() {
    [[maybe_unused]] static const bool logging = loggingFirst();
    m_tree = std::make_unique<CDeviceSimulator>();
    m_state = std::make_unique<CDeviceSimulatorHelper>();
    linkModel(*m_state, *m_tree);
}

CAppModel::~CAppModel() {
    m_state.reset();
    m_tree.reset();
}
