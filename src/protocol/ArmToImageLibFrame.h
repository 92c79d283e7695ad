#pragma once
// Requests to the image-library peer (the host connection registered as
// communication object 15): one JSON object per request, compact with its
// keys in ascending order, framed as a 0x0102 frame and queued for the
// peer's connection. No request waits for its answer (0x0101 frames); with
// no peer connected a request is built, logged and dropped. Built on what
// its user is handed: the protocol services (the peer's connection) and the
// router's send side. Any thread.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"

class IFrameOutput;
class IProtocolServices;

class CArmToImageLibFrame {
public:
    CArmToImageLibFrame(IProtocolServices& protocol, IFrameOutput& output) : m_protocol(protocol), m_output(output) {}

    static constexpr int kPeerObject = 15;
    // JSON text a frame carries at most (the length field has 16 bits).
    static constexpr size_t kMaxText = 0xFFFF - 8;
    // Ids per id-list request: each id takes at most 11 bytes (10 digits and
    // a comma), the rest of the text less than 128.
    static constexpr size_t kIdsPerRequest = (kMaxText - 128) / 11;
    // The number of requests an id list goes as (1 for an empty list).
    static size_t idListRequests(size_t idCount) {
        return idCount == 0 ? 1 : (idCount + kIdsPerRequest - 1) / kIdsPerRequest;
    }

    void queryImageLibInfo() const;
    // Id lists too long for one frame go as several requests, each with a
    // part of the list in order; returns the number of requests built.
    size_t queryImageInfo(const std::vector<uint32_t>& ids) const;
    size_t queryImageThumbnail(const std::vector<uint32_t>& ids) const;
    void clearImageLib() const;
    void deleteImage(uint32_t imageId) const;
    void modifyImageName(uint32_t imageId, const std::string& name) const;
    void modifyImageRemarkInfo(uint32_t imageId, const std::string& remarks) const;
    void addImages(const std::vector<std::string>& names) const;
    void exportImageLib(uint32_t backupId, const std::string& isLocalBackup, const std::string& localBackupPath) const;
    void importImageLib() const;
    void deleteImageLibBackUsage(uint32_t backupId) const;

    // The one framed request of a JSON text: type 0x0102, length 8 + n,
    // checksum at byte 7; empty for a text longer than kMaxText.
    static std::list<FrameWrapperPtr> framingHeader(const char* text, uint32_t length);
    // Queues the frames for the peer's connection; nothing without a peer.
    void sendFrames(const std::list<FrameWrapperPtr>& frames) const;
    // The peer's connection now (empty: none is connected).
    SFrameRoute peerRoute() const;

private:
    IProtocolServices& m_protocol;
    IFrameOutput& m_output;
};
