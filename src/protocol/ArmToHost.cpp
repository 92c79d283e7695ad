/*
 * Cuts a list into chunks, wraps each chunk in a fragment with a 32-byte header and queues the
 * fragments for the upload client. sendFramedUpload runs the steps in order: split, frame, send.
 * Splitting and framing must be given the same entrySize, because the first cuts by it and the
 * second counts entries with it.
 */
#include "protocol/ArmToHost.h"

#include <algorithm>

#include "core/frames/FrameChecksum.h"
#include "protocol/AnswerSink.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

void finishArmToHostFrame(uint8_t* frame, size_t size, uint16_t type, uint8_t subType) {
    // A frame with no room for the header, or too long for the 16-bit length field, is left
    // untouched, checksum included.
    if (frame == nullptr || size < sizeof(SArmToHostHeader) || size > 0xFFFF) return;
    SArmToHostHeader head{};
    head.type = type;
    head.subType = subType;
    head.length = static_cast<uint16_t>(size);
    wire::storeRecord(std::span<uint8_t>(frame, size), 0, head);
    // Summed only after the header is stored, so that type and length are covered while byte 7 is
    // still 0. A sum of 0x12 is written as 0x92.
    frame[kArmToHostChecksumAt] = static_cast<uint8_t>(calcChecksum(frame, 0, static_cast<int>(size)) | 0x80);
}

SUploadChunks splitUploadChunks(const uint8_t* data, size_t length, size_t entrySize) {
    SUploadChunks out;
    if (data == nullptr) length = 0;
    const size_t entry = std::max<size_t>(entrySize, 1);
    // With 24-byte entries 1400 / 24 = 58, so a chunk holds 58 * 24 = 1392 bytes. An entry above
    // 1400 bytes makes the product 0, and the outer max then gives it a chunk of its own.
    const size_t chunkLen = std::max<size_t>((kUploadChunkLimit / entry) * entry, entry);
    for (size_t at = 0; at < length; at += chunkLen) {
        const size_t n = std::min(chunkLen, length - at);
        out.chunks.emplace_back(data + at, data + at + n);
    }
    // An empty or null list still goes out, as one fragment without entries and a total length of
    // 32.
    if (out.chunks.empty()) out.chunks.emplace_back();
    // For 3000 bytes in 24-byte entries the chunks are 1392, 1392 and 216 bytes, and the total is
    // 3000 + 3 * 32 = 3096.
    out.totalLength = static_cast<uint32_t>(length + kUploadFragmentHeaderLen * out.chunks.size());
    return out;
}

std::vector<FrameWrapperPtr> framingHeader(uint8_t subType, size_t entrySize, const SUploadChunks& chunks,
                                           const SFrameRoute& uploadClient) {
    std::vector<FrameWrapperPtr> fragments;
    const size_t entry = std::max<size_t>(entrySize, 1);
    const uint16_t count = static_cast<uint16_t>(chunks.chunks.size());
    for (size_t i = 0; i < chunks.chunks.size(); ++i) {
        const std::vector<uint8_t>& chunk = chunks.chunks[i];
        std::vector<uint8_t> frame(kUploadFragmentHeaderLen + chunk.size(), 0);
        wire::ByteWriter w(frame);
        w.put32(8, chunks.totalLength);
        w.put16(12, count);
        w.put16(14, static_cast<uint16_t>(i));
        w.put8(16, static_cast<uint8_t>(chunk.size() / entry));
        w.putBytes(kUploadFragmentHeaderLen, chunk.data(), chunk.size());
        // Comes last because the checksum covers the fields and entries written above.
        finishArmToHostFrame(frame.data(), frame.size(), 0x00FA, subType);
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
        wrapper->route = uploadClient;
        wrapper->channelType = FrameChannelType_ATH_LAN;
        wrapper->debug = "framingHeader";
        fragments.push_back(std::move(wrapper));
    }
    return fragments;
}

void sendToUploadObject(IFrameOutput& output, const std::vector<FrameWrapperPtr>& fragments,
                        IProtocolServices& clients) {
    // Looked up once, so all fragments of a list go to the same connection; this route replaces
    // the one framingHeader set.
    const SFrameRoute client = clients.uploadObjectClient();
    if (client.empty()) return;
    for (const FrameWrapperPtr& fragment : fragments) {
        if (!fragment) continue;
        auto copy = std::make_shared<_stFrameWrapper>(true);
        copy->setData(fragment->data, fragment->bufferSize);
        copy->route = client;
        copy->channelType = FrameChannelType_ATH_LAN;
        copy->debug = "send";
        sendAnswerFrame(output, copy);
    }
}

void sendFramedUpload(IFrameOutput& output, uint8_t subType, const uint8_t* data, size_t length, size_t entrySize,
                      IProtocolServices& clients) {
    SUploadChunks chunks = splitUploadChunks(data, length, entrySize);
    std::vector<FrameWrapperPtr> fragments =
        framingHeader(subType, entrySize, chunks, clients.routeOfCommunicationObject(7));
    // framingHeader has copied the bytes into its frames, so the chunks are released before
    // sending.
    chunks.chunks.clear();
    sendToUploadObject(output, fragments, clients);
}
