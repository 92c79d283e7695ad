#include "protocol/UploadClients.h"

#include <cstring>

namespace uploadclients {

SClientRoute routeOfCommunicationObject(int object) { return protocolServices().routeOfCommunicationObject(object); }

SClientRoute uploadObjectClient() { return protocolServices().uploadObjectClient(); }

void addressFrame(_stFrameWrapper& frame, const SClientRoute& client) {
    static_assert(sizeof(client.bev) + sizeof(client.serial) <= sizeof(_stFrameWrapper::peer), "a route fits the peer");
    std::memcpy(frame.peer, &client.bev, sizeof(client.bev));
    std::memcpy(frame.peer + sizeof(client.bev), &client.serial, sizeof(client.serial));
}

}  // namespace uploadclients
