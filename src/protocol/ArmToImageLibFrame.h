#pragma once
// Requests to the image-library peer (the host connection registered as
// communication object 15): one JSON object per request, compact with its
// keys in ascending order, framed as a 0x0102 frame and queued for the
// peer's connection. No request waits for its answer (0x0101 frames); with
// no peer connected a request is built, logged and dropped. Any thread.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"

class CArmToImageLibFrame {
public:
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

    static void queryImageLibInfo();
    // Id lists too long for one frame go as several requests, each with a
    // part of the list in order; returns the number of requests built.
    static size_t queryImageInfo(const std::vector<uint32_t>& ids);
    static size_t queryImageThumbnail(const std::vector<uint32_t>& ids);
    static void clearImageLib();
    static void deleteImage(uint32_t imageId);
    static void modifyImageName(uint32_t imageId, const std::string& name);
    static void modifyImageRemarkInfo(uint32_t imageId, const std::string& remarks);
    static void addImages(const std::vector<std::string>& names);
    static void exportImageLib(uint32_t backupId, const std::string& isLocalBackup, const std::string& localBackupPath);
    static void importImageLib();
    static void deleteImageLibBackUsage(uint32_t backupId);

    // The one framed request of a JSON text: type 0x0102, length 8 + n,
    // checksum at byte 7; empty for a text longer than kMaxText.
    static std::list<FrameWrapperPtr> framingHeader(const char* text, uint32_t length);
    // Queues the frames for the peer's connection; nothing without a peer.
    static void sendFrames(const std::list<FrameWrapperPtr>& frames);
    // The peer's connection now (empty: none is connected).
    static SFrameRoute peerRoute();
};
