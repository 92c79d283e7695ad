#pragma once
// The model handed to code that runs on what it is given. Apart from
// model/DeviceModel.h, which holds the process model's getters that only the
// composition root may call: this one reaches no process-wide model.

#include <string_view>

#include "platform/Log.h"

class CDeviceSimulatorHelper;

// The model handed in, or, when none was (a wiring fault), an empty one that
// no device state reaches: the error line "<who>: no model handed in, a
// blank one is used" is budgeted at the caller's site.
CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who,
                                    logging::Site where = {__builtin_FILE(), __builtin_LINE()});
