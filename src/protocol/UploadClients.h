#pragma once
// The TCP clients registered as communication objects, as the framing of
// uploads needs them (the main loop's client table, through
// protocolServices()). Their routes carry the connection number, so the TCP
// sender drops a frame once that connection is gone rather than write it to
// a later client that got the same buffer-event address. Thread-safe.

#include "core/frames/FrameRoute.h"
#include "protocol/ProtocolServices.h"

namespace uploadclients {

// The route of the first alive client registered as that object, or an
// empty route.
SFrameRoute routeOfCommunicationObject(int object);
// The route of the first client registered as object 7, alive or not, or an
// empty route.
SFrameRoute uploadObjectClient();

}  // namespace uploadclients
