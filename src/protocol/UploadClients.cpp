/*
 * Passes both client lookups straight to the shared protocol services and keeps nothing itself.
 */
#include "protocol/UploadClients.h"

namespace uploadclients {

SFrameRoute routeOfCommunicationObject(int object) { return protocolServices().routeOfCommunicationObject(object); }

SFrameRoute uploadObjectClient() { return protocolServices().uploadObjectClient(); }

}  // namespace uploadclients
