/*
 * Turns each image-library command into a JSON text, frames it and queues it for the peer. The
 * public commands only choose the subCommand and its data; sendRequest builds the text,
 * framingHeader puts the 8-byte header and checksum before it, and sendFrames looks up the peer's
 * route just before queuing. The two id-list queries pass through sendIdLists, which calls
 * sendRequest once for each run of ids.
 */
#include "protocol/ArmToImageLibFrame.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/frames/FrameTypes.h"
#include "protocol/ProtocolServices.h"
#include "util/JsonObject.h"

namespace {

using nlohmann::json;

std::string dumpCompact(const json& value) {
    // Raw UTF-8 out; a byte sequence that is not UTF-8 is replaced, never thrown on.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendRequest(const CArmToImageLibFrame& peer, const char* logName, const std::string& subCommand,
                 const json& data) {
    json root;
    root["commandType"] = "ImageLib";
    root["subCommand"] = subCommand;
    // Commands without arguments pass nullptr, which becomes a JSON null; the request then has no
    // "data" key at all.
    if (!data.is_null()) root["data"] = data;
    const std::string text = dumpCompact(root);
    peer.sendFrames(CArmToImageLibFrame::framingHeader(text.data(), static_cast<uint32_t>(text.size())));
    // Says that the request was built, not that it reached a peer: sendFrames returns silently
    // when none is connected.
    logging::info("CArmToImageLibFrame/{} send!", logName);
}

// Splits the list into the fewest runs whose request texts fit one frame.
size_t sendIdLists(const CArmToImageLibFrame& peer, const char* logName, const std::string& subCommand,
                   const std::vector<uint32_t>& ids) {
    const size_t perRequest = CArmToImageLibFrame::kIdsPerRequest;
    // The loop below would send nothing for an empty list, yet idListRequests counts one request
    // for it, so one with an empty array goes out.
    if (ids.empty()) {
        sendRequest(peer, logName, subCommand, jsonteardown::object("imageIdList", json::array()));
        return 1;
    }
    size_t sent = 0;
    // kIdsPerRequest is (65527 - 128) / 11 = 5945, so 12000 ids go as runs of 5945, 5945 and 110,
    // and the result is 3.
    for (size_t at = 0; at < ids.size(); at += perRequest) {
        const size_t end = std::min(ids.size(), at + perRequest);
        sendRequest(peer, logName, subCommand,
                    jsonteardown::object(
                        "imageIdList",
                        std::vector<uint32_t>(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                              ids.begin() + static_cast<std::ptrdiff_t>(end))));
        ++sent;
    }
    return sent;
}

}  // namespace

std::list<FrameWrapperPtr> CArmToImageLibFrame::framingHeader(const char* text, uint32_t length) {
    // With at most 65527 bytes of text the total stays within 65535, the largest value the two
    // length bytes can hold.
    if (text == nullptr || length > kMaxText) {
        logging::error("{}: request of {} bytes does not fit a frame, dropped", "CArmToImageLibFrame", length);
        return {};
    }
    const size_t total = 8 + static_cast<size_t>(length);
    std::vector<uint8_t> frame(total, 0);
    std::memcpy(frame.data() + 8, text, length);
    // The type 0x0102 and the length are stored low byte first. A text of 300 bytes gives a total
    // of 308 = 0x0134, so byte 3 is 0x34 and byte 4 is 0x01.
    frame[0] = 0x02;
    frame[1] = 0x01;
    frame[3] = static_cast<uint8_t>(total);
    frame[4] = static_cast<uint8_t>(total >> 8);
    // Byte 7 is still 0 here, so the whole frame can be summed without leaving it out. The sum
    // wraps at 8 bits before bit 7 is set.
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    frame[7] = static_cast<uint8_t>(sum | 0x80);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
    // The route is left unset here; sendFrames fills it in, so a frame can be built while no peer
    // is connected.
    wrapper->channelType = FrameChannelType_ATH_LAN;
    wrapper->debug = "framingHeader";
    return {wrapper};
}

void CArmToImageLibFrame::sendFrames(const std::list<FrameWrapperPtr>& frames) const {
    // With the connection number: a request still queued when the peer
    // leaves is dropped, never sent to a later client at the same address.
    const SFrameRoute peer = m_protocol.routeOfCommunicationObject(kPeerObject);
    if (peer.empty()) return;
    for (const FrameWrapperPtr& frame : frames) {
        // Written into the caller's own wrapper, not a copy, so each entry of the list must be
        // non-null.
        frame->route = peer;
        m_output.sendRawFrame(frame);
    }
}

void CArmToImageLibFrame::queryImageLibInfo() const {
    sendRequest(*this, "queryImageLibInfo", "query_imageLib", nullptr);
}

size_t CArmToImageLibFrame::queryImageInfo(const std::vector<uint32_t>& ids) const {
    return sendIdLists(*this, "queryImageInfo", "query_imageInfo", ids);
}

size_t CArmToImageLibFrame::queryImageThumbnail(const std::vector<uint32_t>& ids) const {
    return sendIdLists(*this, "queryImageThumbnail", "query_imageThumbnail", ids);
}

void CArmToImageLibFrame::clearImageLib() const { sendRequest(*this, "clearImageLib", "clear_imageLibrary", nullptr); }

void CArmToImageLibFrame::deleteImage(uint32_t imageId) const {
    sendRequest(*this, "deleteImage", "del_image", jsonteardown::object("imageId", imageId));
}

// Bytes in the name that are not valid UTF-8 reach the peer as replacement characters, since
// dumpCompact substitutes them.
void CArmToImageLibFrame::modifyImageName(uint32_t imageId, const std::string& name) const {
    sendRequest(*this, "modifyImageName", "mod_imageShowName",
                jsonteardown::object("imageId", imageId, "showName", name));
}

void CArmToImageLibFrame::modifyImageRemarkInfo(uint32_t imageId, const std::string& remarks) const {
    sendRequest(*this, "modifyImageRemarkInfo", "mod_imageRemarks",
                jsonteardown::object("imageId", imageId, "remarks", remarks));
}

// Unlike id lists, names are not split: if the text exceeds kMaxText, framingHeader drops the
// whole request and none of the names is sent.
void CArmToImageLibFrame::addImages(const std::vector<std::string>& names) const {
    sendRequest(*this, "addImages", "add_newImageList", jsonteardown::object("imageNameList", names));
}

void CArmToImageLibFrame::exportImageLib(uint32_t backupId, const std::string& isLocalBackup,
                                         const std::string& localBackupPath) const {
    // isLocalBackup is a string, so the peer gets a quoted JSON string and not a JSON boolean.
    sendRequest(*this, "exportImageLib", "export_imageLibrary",
                jsonteardown::object("backupId", backupId,
                                     "isLocalBackup", isLocalBackup,
                                     "localBackupPath", localBackupPath));
}

void CArmToImageLibFrame::importImageLib() const {
    sendRequest(*this, "importImageLib", "import_imageLibrary", nullptr);
}

void CArmToImageLibFrame::deleteImageLibBackUsage(uint32_t backupId) const {
    sendRequest(*this, "deleteImageLibBackUsage", "del_localBackup", jsonteardown::object("backupId", backupId));
}

// Only a snapshot: sendFrames looks the route up again, so a request may find another peer or
// none.
SFrameRoute CArmToImageLibFrame::peerRoute() const { return m_protocol.routeOfCommunicationObject(kPeerObject); }
