#pragma once
// The TCP clients registered as communication objects, as the framing of
// uploads needs them (the main loop's client table, through
// protocolServices()), and the addressing of a frame to one of them.
// Thread-safe.

#include "core/frames/FrameWrapper.h"
#include "protocol/ProtocolServices.h"

namespace uploadclients {

// The first alive client registered as that object, or an empty route.
SClientRoute routeOfCommunicationObject(int object);
// The first client registered as object 7, alive or not, or an empty route.
SClientRoute uploadObjectClient();
// Addresses a frame to a client by buffer event and connection number, so
// the TCP sender drops it once that connection is gone rather than write it
// to a later client that got the same buffer-event address.
void addressFrame(_stFrameWrapper& frame, const SClientRoute& client);

}  // namespace uploadclients
