#pragma once
// What the network set-up needs from above: the device record's network
// block (the device model owns it). The composition root hands its
// implementation to the set-up (initNetwork); handed none, the set-up takes
// the unwired default, which answers false, and then uses an all-zero block.
// Thread-safe (see util/Service.h).

#include "util/NetworkInfo.h"
#include "util/Service.h"

class INetworkServices {
public:
    virtual ~INetworkServices() = default;
    // Copies the device record's network block; false when there is none.
    virtual bool deviceNetworkInfo(SNetworkInfo& out) = 0;
};

service::CUnwired& unwiredNetworkServices();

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

// The one unwired default, shared by every caller handed none.
CUnwiredNetworkServices& unwiredNetworkServiceDefaults();

// The services a caller was handed, or the unwired default when it was
// handed none (null).
INetworkServices& handedNetworkServices(INetworkServices* handed);
