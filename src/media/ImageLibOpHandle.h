#pragma once
// An image-library job (type 11), made on the main loop thread, run by the
// worker pool: op 1 answers a host's thumbnail read in 0x00F9 fragments
// along the route it came by; ops 2 and 7 store a host's import and hand it
// to the image-library peer; 4 and 5 are the store step alone and a log
// line; 8 reloads the library's capacity, 9 the whole library. Ops other
// than 1 run one at a time (runInTurn): a job that finds another running
// is queued behind it and its pool thread goes free, so that no pool thread
// waits for the library. Every wait for the peer ends when the service
// stops; a refresh is queued again only while the peer that was asked is
// still connected, at most kRefreshAttempts times in a row.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/UploadRequest.h"
#include "core/workers/Worker.h"
#include "media/MediaLinks.h"
#include "model/state/ImageLibInfo.h"
#include "params/save/SaveRequest.h"
#include "protocol/ArmToImageLibFrame.h"
#include "protocol/datablocks/BlockRequest.h"

class CConfinedDir;

class CImageLibOpHandle : public CBaseEvent {
public:
    // The uploads and the pool the job uses; its worker hands them over
    // before it runs (unset: the unwired defaults).
    void setLinks(SMediaLinks links) { m_links = std::move(links); }
    static constexpr int32_t kJobType = EJobType_ImageLib;
    static constexpr uint8_t kReadFile = 1;
    static constexpr uint8_t kOpImportFile = 2;
    static constexpr uint8_t kOpStoreFile = 4;
    static constexpr uint8_t kOpDeleteFile = 5;
    static constexpr uint8_t kOpAddImage = 7;
    static constexpr uint8_t kOpUpdateCapacity = 8;
    static constexpr uint8_t kOpUpdate = 9;  // bring the image library up to date with the peer
    // Refreshes of one chain while the peer stays silent (about 1.1 s each).
    static constexpr uint32_t kRefreshAttempts = 60;
    // Library jobs waiting for their turn at most; one more is refused (logged).
    static constexpr size_t kMaxWaitingJobs = 64;

    CImageLibOpHandle(uint8_t operation, const std::array<uint8_t, 12>& request, const SReplyTarget& reply = {})
        : CBaseEvent(kJobType, nullptr), m_operation(operation), m_request(request), m_reply(reply) {}

    uint8_t operation() const { return m_operation; }
    const std::array<uint8_t, 12>& request() const { return m_request; }
    // The image the request names (request bytes 8-11).
    uint32_t imageId() const {
        return static_cast<uint32_t>(m_request[8]) | (static_cast<uint32_t>(m_request[9]) << 8) |
               (static_cast<uint32_t>(m_request[10]) << 16) | (static_cast<uint32_t>(m_request[11]) << 24);
    }
    // The host request the job answers.
    const SReplyTarget& reply() const { return m_reply; }

    // The closing piece of an import (head and the data bytes it carried)
    // and the import's collected bytes, which the job now owns.
    void setImport(std::vector<uint8_t> piece, SImageLibImport collected) {
        m_piece = std::move(piece);
        m_collected = std::move(collected);
    }
    const std::vector<uint8_t>& piece() const { return m_piece; }
    SImageLibImport& collected() { return m_collected; }

    // Op 1 on a pool thread: the requested thumbnail as one 3249 block in
    // 0x00F9 fragments to the requester; nothing for a missing, empty or
    // oversized file (the block length has 16 bits), nor for one that is not
    // a regular file inside the library's storage reached without links. The
    // image's in-use mark is cleared whichever way it ends. Model reads go
    // through the loop.
    void readFile();
    // Ops 8 and 9 on a pool thread, one image-library job at a time: ask the
    // peer for its library (op 9 also for every image's details and
    // thumbnails, then drops uses of images gone from the library, and
    // queues itself again after 1.1 s while the peer is silent; op 8 reloads
    // only the capacity figures). Model reads and changes go to the loop.
    // Pictures the library no longer holds are cleared from the groups and
    // saved through the requester of its links.
    void updateImageLib();
    void updateImageLibStorageCapacity();
    // Op 2: writes the imported image the closing piece handed over into the
    // library's origin directory (only inside the library's storage, without
    // following links, mode 0644) under a temporary name, checks its CRC-32
    // and only then renames it over the image's name; a match queues op 7,
    // anything else (a mismatch, an unreadable file, a name that is not one
    // plain file name) ends the import with result 2 and leaves a library
    // file of that name as it was.
    void importFile();
    // Op 7: hands the stored image to the peer, waits for its verdict (at
    // most about 90 s) and, on success, reloads the new images' details. The
    // import ends in every outcome (kind 23 free); no recorded verdict shows
    // as result 1.
    void addImage();
    // Op 4: the store step of op 2 alone; op 5: its log line only.
    void storeFile();
    void deleteFile();
    // Runs the job's op now when no other library op runs, then every op
    // that queued behind it meanwhile, on this thread; otherwise queues it
    // and returns at once. A refresh (op 9) already waiting takes the place
    // of another; what waits is dropped once the service stops.
    static void runInTurn(const std::shared_ptr<CImageLibOpHandle>& job);
    // Ops 2 to 9 by their number (what runInTurn runs).
    void runOp();
    // The 0x00F9 fragments of a block: 1400-byte chunks, the last shorter;
    // one empty fragment for an empty block.
    std::list<FrameWrapperPtr> fragmentDataBlock(const uint8_t* block, uint32_t length, const char* logName) const;

private:
    // The model the links hand in (read and changed on the loop only, but
    // for the library's atomic answer counters).
    IMediaModelView& model() const;
    // Model work through the loop's door: at once before a loop is bound
    // (nothing else touches the model then); dropped once the loop has
    // stopped, as teardown owns the model then.
    void onLoop(const std::function<void()>& work) const { m_links.loopDoor().runModelWork(work); }
    SImageLibInfo& liveLibrary() const;
    SMediaLinks m_links;
    void upload(SUploadRequest request) const;
    void sendThumbnail(const std::string& dir, const std::string& name, int32_t id, uint8_t kind) const;
    // The requests to the image-library peer, on the links' protocol services and send side.
    CArmToImageLibFrame imageLibPeer() const;
    // The collected bytes under the import's temporary name in the library
    // directory, with the transfer progress and the log line of the store step.
    bool storeCollected(const CConfinedDir& library, const std::string& path);

    uint8_t m_operation;
    // A refresh chain: its attempt, and the peer connection it asks.
    uint32_t m_refreshAttempt = 0;
    SFrameRoute m_refreshPeer{};
    std::array<uint8_t, 12> m_request;
    SReplyTarget m_reply;
    std::vector<uint8_t> m_piece;
    SImageLibImport m_collected;
};
