#pragma once
// What parameter persistence needs from above: the backup thread that the
// composition root holds (loading the basic file plans its next automatic
// backup). Installed by the composition root; unwired, the call is logged
// and counted. Thread-safe (see util/Service.h).

#include "util/Service.h"

class IParamsServices {
public:
    virtual ~IParamsServices() = default;
    // Plans the next automatic backup from the device record's schedule.
    virtual void planNextAutoBackup() = 0;
};

IParamsServices& paramsServices();
// Installs the implementation (null: the unwired default); returns the previous one.
IParamsServices* installParamsServices(IParamsServices* services);
service::CUnwired& unwiredParamsServices();
using ScopedParamsServices = service::CScopedService<IParamsServices, &installParamsServices>;
