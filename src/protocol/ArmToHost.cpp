#include "protocol/ArmToHost.h"

#include <algorithm>
#include <cstring>

#include "core/FrameChecksum.h"
#include "protocol/AnswerSink.h"
#include "protocol/UploadClients.h"

void finishArmToHostFrame(uint8_t* frame, size_t size, uint16_t type, uint8_t subType) {
    if (frame == nullptr || size < 8 || size > 0xFFFF) return;
    frame[0] = static_cast<uint8_t>(type & 0xFF);
    frame[1] = static_cast<uint8_t>(type >> 8);
    frame[2] = subType;
    frame[3] = static_cast<uint8_t>(size & 0xFF);
    frame[4] = static_cast<uint8_t>(size >> 8);
    frame[5] = frame[6] = 0;
    frame[7] = 0;
    frame[7] = static_cast<uint8_t>(calcChecksum(frame, 0, static_cast<int>(size)) | 0x80);
}

SUploadChunks splitUploadChunks(const uint8_t* data, size_t length, size_t entrySize) {
    SUploadChunks out;
    if (data == nullptr) length = 0;
    const size_t entry = std::max<size_t>(entrySize, 1);
    const size_t chunkLen = std::max<size_t>((kUploadChunkLimit / entry) * entry, entry);
    for (size_t at = 0; at < length; at += chunkLen) {
        const size_t n = std::min(chunkLen, length - at);
        out.chunks.emplace_back(data + at, data + at + n);
    }
    if (out.chunks.empty()) out.chunks.emplace_back();
    out.totalLength = static_cast<uint32_t>(length + kUploadFragmentHeaderLen * out.chunks.size());
    return out;
}

std::vector<FrameWrapperPtr> framingHeader(uint8_t subType, size_t entrySize, const SUploadChunks& chunks,
                                           void* uploadClient) {
    std::vector<FrameWrapperPtr> fragments;
    const size_t entry = std::max<size_t>(entrySize, 1);
    const uint16_t count = static_cast<uint16_t>(chunks.chunks.size());
    for (size_t i = 0; i < chunks.chunks.size(); ++i) {
        const std::vector<uint8_t>& chunk = chunks.chunks[i];
        std::vector<uint8_t> frame(kUploadFragmentHeaderLen + chunk.size(), 0);
        std::memcpy(frame.data() + 8, &chunks.totalLength, 4);
        frame[12] = static_cast<uint8_t>(count & 0xFF);
        frame[13] = static_cast<uint8_t>(count >> 8);
        frame[14] = static_cast<uint8_t>(i & 0xFF);
        frame[15] = static_cast<uint8_t>((i >> 8) & 0xFF);
        frame[16] = static_cast<uint8_t>(chunk.size() / entry);
        if (!chunk.empty()) std::memcpy(frame.data() + kUploadFragmentHeaderLen, chunk.data(), chunk.size());
        finishArmToHostFrame(frame.data(), frame.size(), 0x00FA, subType);
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
        wrapper->fd = 0;
        std::memcpy(wrapper->peer, &uploadClient, sizeof(uploadClient));
        wrapper->channelType = FrameChannelType_ATH_LAN;
        wrapper->debug = "framingHeader";
        fragments.push_back(std::move(wrapper));
    }
    return fragments;
}

void sendToUploadObject(const std::vector<FrameWrapperPtr>& fragments) {
    void* client = uploadclients::uploadObjectClient();
    if (client == nullptr) return;
    for (const FrameWrapperPtr& fragment : fragments) {
        if (!fragment) continue;
        auto copy = std::make_shared<_stFrameWrapper>(true);
        copy->setData(fragment->data, fragment->bufferSize);
        copy->fd = 0;
        std::memcpy(copy->peer, &client, sizeof(client));
        copy->channelType = FrameChannelType_ATH_LAN;
        copy->debug = "send";
        sendAnswerFrame(copy);
    }
}

void sendFramedUpload(uint8_t subType, const uint8_t* data, size_t length, size_t entrySize) {
    SUploadChunks chunks = splitUploadChunks(data, length, entrySize);
    std::vector<FrameWrapperPtr> fragments =
        framingHeader(subType, entrySize, chunks, uploadclients::bevOfCommunicationObject(7));
    chunks.chunks.clear();
    sendToUploadObject(fragments);
}
