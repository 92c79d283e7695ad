/*
 * Returns the model it was given; null gets a blank one, built once and shared afterwards, and a
 * budgeted error line.
 */
#include "model/HandedModel.h"

#include <string>

#include "model/state/DeviceSimulatorHelper.h"

CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who, logging::Site where) {
    if (handed != nullptr) return *handed;
    static CDeviceSimulatorHelper blank;
    logging::writeBudgeted(logging::Level::error, where,
                           std::string(who) + ": no model handed in, a blank one is used");
    return blank;
}
