#include "commands/device/ConnectionCommands.h"

#include <cstring>

#include "platform/Log.h"

#include "commands/device/CommandContext.h"

std::vector<FrameWrapperPtr> CHostToArmFrame008200::localProcess() {
    const std::vector<uint8_t> payload = getPayload(kPayloadLen, 0);
    if (m_frame && m_frame->data != nullptr) logFrameDump(m_frame->data, static_cast<size_t>(m_frame->bufferSize));
    const uint8_t object = payload[0];
    const bool activeUpload = (payload[4] & 0x01) != 0;
    const bool fromCurrentObject = (payload[4] & 0x02) != 0;
    bufferevent* bev = nullptr;
    const bool tcp = m_frame && m_frame->channelType == FrameChannelType_HTA_LAN;
    if (tcp) std::memcpy(&bev, m_frame->peer, sizeof(bev));
    logging::info("{}::SOpInternalCommunicationObject object={} ,activeUploadData = {}, bUploadDataFromCurrentObject={}, "
                 "bev={}",
                 getClassName(), object, activeUpload ? 1 : 0, fromCurrentObject ? 1 : 0, static_cast<void*>(bev));
    ICommandContext& context = commandContext();
    // UDP and serial requests have no connection to register.
    if (bev != nullptr) context.setCommunicationObject(bev, object, activeUpload, fromCurrentObject);
    if (object == kImageLibObject) {
        context.startImageLibUpdate();
        logging::info("{}: start update imageLib!", getClassName());
    }
    return {};
}
