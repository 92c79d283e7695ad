// Commands about the connection a host talks over. Main loop thread.

#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

namespace {

// The image-library peer's communication object.
constexpr uint8_t kImageLibObject = 15;

void setCommunicationObject(CCommandCall& c) {
    const uint8_t object = c.p[0];
    const bool activeUpload = (c.p[4] & 0x01) != 0;
    const bool fromCurrentObject = (c.p[4] & 0x02) != 0;
    const SFrameRoute& route = c.request().route;
    const bool overNetwork = c.request().channelType == FrameChannelType_HTA_LAN;
    logging::info("{}::SOpInternalCommunicationObject object={} ,activeUploadData = {}, bUploadDataFromCurrentObject={}, "
                 "bev={}",
                 c.name(), object, activeUpload ? 1 : 0, fromCurrentObject ? 1 : 0,
                 static_cast<const void*>(route.connection));
    // The image-library peer is a program on this device, on a TCP
    // connection of its own: a host elsewhere, a datagram (whose source may
    // be forged) or a serial line is neither registered as it nor starts a
    // refresh.
    if (object == kImageLibObject && !(overNetwork && c.context.isLocalConnection(route))) {
        logging::error("{}: object {} refused, the connection is not from this device", c.name(), object);
        return;
    }
    // Only a TCP route names a connection to register; the core ignores others.
    if (overNetwork) c.context.setCommunicationObject(route, object, activeUpload, fromCurrentObject);
    if (object == kImageLibObject) {
        c.context.startImageLibUpdate();
        logging::info("{}: start update imageLib!", c.name());
    }
}

}  // namespace

// Row 0x008200: a TCP connection says which communication object it is and
// whether it takes active uploads (bit 0) also of its own object's changes
// (bit 1). Object 15, the image-library peer, starts an image-library
// update each time. No answer.
std::span<const SCommandRow> connectionRows() {
    static const SCommandRow kRows[] = {{.number = 0x008200, .payloadLen = 5, .handler = setCommunicationObject}};
    return kRows;
}
