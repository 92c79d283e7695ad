#pragma once
// What the network set-up needs from above: the device record's network
// block (the device model owns it). Installed by the composition root; the
// unwired default answers false, and the set-up then uses an all-zero block.
// Thread-safe (see util/Service.h).

#include "util/NetworkInfo.h"
#include "util/Service.h"

class INetworkServices {
public:
    virtual ~INetworkServices() = default;
    // Copies the device record's network block; false when there is none.
    virtual bool deviceNetworkInfo(SNetworkInfo& out) = 0;
};

INetworkServices& networkServices();
// Installs the implementation (null: the unwired default); returns the previous one.
INetworkServices* installNetworkServices(INetworkServices* services);
service::CUnwired& unwiredNetworkServices();
using ScopedNetworkServices = service::CScopedService<INetworkServices, &installNetworkServices>;

// The unwired default: logs "network service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it.
class CUnwiredNetworkServices : public INetworkServices {
public:
    bool deviceNetworkInfo(SNetworkInfo&) override {
        note("deviceNetworkInfo");
        return false;
    }

protected:
    static void note(const char* operation) { unwiredNetworkServices().note(operation); }
};
