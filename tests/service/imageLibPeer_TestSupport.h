#pragma once
// The image-library peer as a test plays it: a TCP host registered as
// communication object 15 that reads the service's 0x0102 requests and
// answers with 0x0101 frames.

#include <string>
#include <utility>
#include <vector>

#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"

namespace imagelibpeer {

// The next 0x0102 request on the connection, as its JSON text; empty when
// none came within the wait or the frame was not a request.
inline std::string nextRequest(testsupport::HostClient& peer, std::vector<uint8_t>* head = nullptr,
                               int timeoutMs = testsupport::kEventWaitMs) {
    const std::vector<uint8_t> h = peer.read(8, timeoutMs);
    if (h.size() != 8 || h[0] != 0x02 || h[1] != 0x01) return {};
    if (head != nullptr) *head = h;
    const size_t length = static_cast<size_t>(h[3] | h[4] << 8);
    if (length < 8) return {};
    const std::vector<uint8_t> body = peer.read(length - 8, timeoutMs);
    return std::string(body.begin(), body.end());
}

// Reads requests until one holds `what`; false when none did within `maxRequests`.
inline bool awaitRequest(testsupport::HostClient& peer, const std::string& what, int maxRequests = 20) {
    for (int i = 0; i < maxRequests; ++i) {
        const std::string text = nextRequest(peer);
        if (text.empty()) return false;
        if (text.find(what) != std::string::npos) return true;
    }
    return false;
}

inline bool answer(testsupport::HostClient& peer, const std::string& json) {
    return peer.send(testsupport::buildCommandFrame(0x0101, 0x00, std::vector<uint8_t>(json.begin(), json.end()), 0));
}

// Connects and registers as object 15 (no uploads).
inline bool connectAsPeer(testsupport::HostClient& peer, int port) {
    return peer.connectTcp(port) && peer.send(testsupport::buildCommandFrame(0x0082, 0x00, {15, 0, 0, 0, 0}, 0));
}

// What the peer tells of one image: its id, file name and, when not 0, the
// size it reports (whatever the file holds).
struct PeerImage {
    int id = 0;
    std::string name;
    int width = 0;
    int height = 0;
};

// Tells the service that the library now lies in originDir, unasked.
inline bool reportLibraryDir(testsupport::HostClient& peer, const std::string& originDir, const std::vector<int>& ids);

// Answers the refresh that the registration starts: a library holding the
// given images, all of them in originDir under their file names.
inline bool serveRefresh(testsupport::HostClient& peer, const std::string& originDir,
                         const std::vector<PeerImage>& images) {
    std::string ids;
    std::string infos;
    for (const PeerImage& image : images) {
        ids += (ids.empty() ? "" : ",") + std::to_string(image.id);
        infos += std::string(infos.empty() ? "" : ",") + R"({"imageId":)" + std::to_string(image.id) +
                 R"(,"imageFileName":")" + image.name + "\"" +
                 (image.width != 0 ? R"(,"width":)" + std::to_string(image.width) + R"(,"height":)" +
                                         std::to_string(image.height)
                                   : std::string()) +
                 "}";
    }
    if (!awaitRequest(peer, "\"query_imageLib\"")) return false;
    if (!answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[)" + ids +
                          R"(],"originImageDirPath":")" + originDir + R"(","originImageCount":)" +
                          std::to_string(images.size()) + "}}"))
        return false;
    if (images.empty()) return true;
    if (!awaitRequest(peer, "\"query_imageInfo\"")) return false;
    if (!answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageInfo","data":{"imageInfoList":[)" + infos +
                          "]}}"))
        return false;
    if (!awaitRequest(peer, "\"query_imageThumbnail\"")) return false;
    return answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageThumbnail","data":{"thumbnailInfoList":[]}})");
}

}  // namespace imagelibpeer

namespace imagelibpeer {

inline bool reportLibraryDir(testsupport::HostClient& peer, const std::string& originDir, const std::vector<int>& ids) {
    std::string list;
    for (int id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return answer(peer, R"({"commandType":"ImageLib","subCommand":"res_imageLib","data":{"imageIdList":[)" + list +
                            R"(],"originImageDirPath":")" + originDir + R"(","originImageCount":)" +
                            std::to_string(ids.size()) + "}}");
}

}  // namespace imagelibpeer
