#include "protocol/UploadClients.h"

#include "protocol/ProtocolServices.h"

namespace uploadclients {

void* bevOfCommunicationObject(int object) { return protocolServices().bevOfCommunicationObject(object); }

void* uploadObjectClient() { return protocolServices().uploadObjectClient(); }

}  // namespace uploadclients
