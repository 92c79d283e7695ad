/*
 * Carries out image-library jobs off the loop thread: refreshing the library from its peer,
 * importing and storing files, and sending thumbnails. runInTurn lets one job at a time hold the
 * library turn and runOp picks its work. A job counts the answers it expects, sends its requests
 * and polls until they are in, while model reads and changes go through onLoop and results leave
 * as upload and save requests. An import takes two jobs: importFile writes and checks the file
 * under a staging name, then addImage has the peer take it in. The waits end early when the
 * service stops.
 */
#include "media/ImageLibOpHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <atomic>
#include <memory>
#include "platform/Locks.h"
#include <deque>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/output/OutputFrame.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/MediaModelView.h"
#include "model/state/ResourceUsage.h"
#include "protocol/ArmToImageLibFrame.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "util/ConfinedDir.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"
#include "platform/LoopThreadMark.h"
#include "platform/WorkStop.h"

namespace {

constexpr uint16_t kThumbnailBlock = 3249;  // DB_ImageLibImageThumbnailData
// 24 bytes of fields followed by 64 bytes for the file name; the picture's bytes start after them.
constexpr uint32_t kThumbnailHead = 88;
// Payload bytes per fragment. With the 26-byte head a frame is at most 1426 bytes long.
constexpr uint32_t kChunk = 1400;
constexpr uint32_t kFragmentHead = 26;

// Writes the low byte first whatever the host's byte order, and needs no alignment: 3249 is stored
// as B1 0C.
void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::list<FrameWrapperPtr> CImageLibOpHandle::fragmentDataBlock(const uint8_t* block, uint32_t length,
                                                                const char* logName) const {
    // Rounds up, and an empty block still gives one fragment that is only a head. A block of 3000
    // bytes goes as 1400, 1400 and 200.
    const uint32_t count = length == 0 ? 1 : (length + kChunk - 1) / kChunk;
    // Counts the heads of the whole series too: 3000 bytes in three fragments give 3078. Each
    // fragment carries this same total.
    const uint32_t total = length + kFragmentHead * count;
    std::list<FrameWrapperPtr> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = i * kChunk;
        const uint32_t chunk = length == 0 ? 0 : std::min(kChunk, length - offset);
        std::vector<uint8_t> f(kFragmentHead + chunk, 0);
        f[0] = 0xF9;
        f[2] = 1;
        put16(&f[3], static_cast<uint16_t>(f.size()));
        put32(&f[8], total);
        put16(&f[12], static_cast<uint16_t>(count));
        put16(&f[14], static_cast<uint16_t>(i));
        put16(&f[16], m_reply.requestId);
        if (chunk != 0) std::memcpy(&f[kFragmentHead], block + offset, chunk);
        // The sum is taken while byte 7 is still zero, so the checksum does not include itself,
        // and after the bytes above are filled in. The top bit is then forced on: a sum of 0x15 is
        // stored as 0x95.
        uint8_t sum = 0;
        for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
        f[7] = static_cast<uint8_t>(sum | 0x80);
        auto wrapper = std::make_shared<_stFrameWrapper>(true);
        wrapper->setData(f.data(), static_cast<int64_t>(f.size()));
        // Each fragment gets the route of the request this job answers.
        m_reply.applyTo(*wrapper);
        wrapper->debug = logName;
        out.push_back(std::move(wrapper));
    }
    return out;
}

void CImageLibOpHandle::sendThumbnail(const std::string& dir, const std::string& name, int32_t id,
                                      uint8_t kind) const {
    const std::string path = dir + "/" + name;
    // Only a regular file with one link in the library's own storage, reached
    // without links.
    CConfinedDir library;
    if (!library.open(SImageLibInfo::storageDir(), dir)) {
        logging::error("{}: thumbnail directory {} is not inside the image library's storage, not read", "readFile",
                       dir);
        return;
    }
    std::string bytes;
    int64_t size = 0;
    // The block's length field has 16 bits: a larger file cannot be described.
    const CConfinedDir::ERead read = library.readFile(name, bytes, 0xFFFF - kThumbnailHead, &size);
    logging::info("{}: imageId={}, thumbFileName={}, dataLength={}", "readFile", id, name, std::max<int64_t>(size, 0));
    if (read == CConfinedDir::ERead::TooLarge) {
        logging::error("{}: thumbnail {} of {} bytes does not fit a block, not sent", "readFile", path, size);
        return;
    }
    if (read == CConfinedDir::ERead::Failed || read == CConfinedDir::ERead::NotRegular ||
        read == CConfinedDir::ERead::Linked) {
        logging::error("{}: thumbnail {} could not be read, not sent", "readFile", path);
        return;
    }
    // What remains here ends without an error line, and so does an empty file: no block is sent
    // for either.
    if (read != CConfinedDir::ERead::Ok || bytes.empty()) return;
    const auto fileLen = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> block(kThumbnailHead + fileLen, 0);
    put32(&block[0], 0xABABABABu);
    put16(&block[4], kThumbnailBlock);
    // The length at 6 covers head and picture, the one at 8 the picture alone: a file of 5000
    // bytes gives 5088 and 5000, and the block goes out as four fragments.
    put16(&block[6], static_cast<uint16_t>(block.size()));
    put32(&block[8], fileLen);
    put32(&block[12], static_cast<uint32_t>(id));
    block[16] = kind;
    // Shorter names are followed by zeros. A name of 64 bytes or more fills the field with no zero
    // after it, so a reader must stop at 64.
    std::memcpy(&block[24], name.data(), std::min<size_t>(name.size(), 64));
    std::memcpy(&block[kThumbnailHead], bytes.data(), fileLen);
    auto frame = std::make_shared<COutputSerialFrame>(
        fragmentDataBlock(block.data(), static_cast<uint32_t>(block.size()), "DB_ImageLibImageThumbnailData"));
    frame->setCompositeId(0);
    m_links.frameSender().sendOutputFrame(frame);
}

IMediaModelView& CImageLibOpHandle::model() const { return m_links.mediaModel(); }

// Built anew for each use from the job's links, so setLinks must come before the job runs.
CArmToImageLibFrame CImageLibOpHandle::imageLibPeer() const {
    return CArmToImageLibFrame(m_links.protocolLinks(), m_links.frameSender());
}

// Returns the model's own object, not a copy. Off the loop, the jobs here use it only to poll the
// answer counters.
SImageLibInfo& CImageLibOpHandle::liveLibrary() const { return model().deviceRecord().getImageLibInfo(); }

void CImageLibOpHandle::readFile() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    const auto id = static_cast<int32_t>(imageId());
    // The kind is byte 7 of the request, so the request must hold at least 8 bytes.
    const uint8_t kind = m_request[7];
    std::string name;
    std::string dir;
    const auto readNames = [&] {
        const SImageLibInfo& lib = model().deviceRecord().getImageLibInfo();
        name = lib.getImageFileName(id, kind);
        dir = lib.getThumbnailDirPath();
    };
    // Read where the model may be read; nothing once the loop has stopped.
    onLoop(readNames);
    // Only the names are fetched on the loop; the file is read on this thread, so a slow disk does
    // not hold up the loop.
    if (!name.empty() && !dir.empty()) sendThumbnail(dir, name, id, kind);
    const auto release = [this, id] { model().deviceRecord().getImageLibInfo().setImageInUse(0, id); };
    // Runs after sendThumbnail however that ended, so the image does not stay marked in use when
    // nothing was sent.
    onLoop(release);
    logging::info("CImageLibOpHandle {} run!", "readFile");
}

namespace {

// Waits between polls of the peer, as the links say; false once the service
// stops (the wait then ends at once).
bool importPause(const SMediaLinks& links, std::chrono::milliseconds wait) {
    // A wait supplied by the links replaces the sleep, but the stop request is still checked after
    // it.
    if (links.libraryPause != nullptr) {
        links.libraryPause(wait);
        return !platform::workStopRequested();
    }
    return platform::sleepUnlessStopped(wait);
}

// Polls the answer counters (atomic) every 10 ms, at most `passes` times;
// the pass in which they were complete, or 0 when they never were or the
// service stopped.
int waitForAnswers(const SMediaLinks& links, SImageLibInfo& library, int passes) {
    // It waits before it looks, so a complete answer is seen in pass 1 at the earliest. 100 passes
    // are about one second.
    for (int pass = 1; pass <= passes; ++pass) {
        if (!importPause(links, std::chrono::milliseconds(10))) return 0;
        if (library.isUpdateDone()) return pass;
    }
    return 0;
}

}  // namespace

void CImageLibOpHandle::upload(SUploadRequest request) const {
    // The request is passed by value so that the job's reply route can be put into it here;
    // callers leave that field alone.
    request.reply = m_reply;
    m_links.uploadRequester().requestUpload(request);
}

// The thread that finds the turn free runs its own job and then those that queued up meanwhile.
// Others leave their job in the waiting list and return at once, so they do not block a pool
// thread.
void CImageLibOpHandle::runInTurn(const std::shared_ptr<CImageLibOpHandle>& first) {
    SImageLibTurn& turn = *first->m_links.libraryTurn;
    {
        platform::LockGuard lock(turn.mutex);
        if (turn.running) {
            // Only a waiting refresh makes this one needless. One that is already running does not
            // count, since it may have asked the peer before the latest change.
            const bool refresh = first->operation() == kOpUpdate;
            if (refresh && std::any_of(turn.waiting.begin(), turn.waiting.end(),
                                       [](const auto& w) { return w->operation() == kOpUpdate; })) {
                return;  // the refresh waiting brings the library up to date as well
            }
            if (turn.waiting.size() >= kMaxWaitingJobs) {
                logging::error("CImageLibOpHandle: {} library jobs wait already, op {} dropped", turn.waiting.size(),
                               first->operation());
                return;
            }
            turn.waiting.push_back(first);
            return;
        }
        // Set under the same lock as the test above, so two threads cannot both take the turn.
        turn.running = true;
    }
    // Whatever way this thread leaves (a job's failure too), the turn goes
    // free; what still waits runs behind the next job queued.
    struct SRelease {
        // Covers an exception out of runOp, which would otherwise leave running set, and later
        // jobs would wait for a turn that never ends.
        SImageLibTurn& turn;
        bool done = false;
        ~SRelease() {
            if (done) return;
            platform::LockGuard lock(turn.mutex);
            turn.running = false;
        }
    } release{turn};
    std::shared_ptr<CImageLibOpHandle> job = first;
    for (;;) {
        job->runOp();
        // Taken only after the job has run, so others can queue while it works. The test for an
        // empty list and the release below share this lock, so a job cannot slip in between and be
        // left waiting.
        platform::LockGuard lock(turn.mutex);
        if (platform::workStopRequested() && !turn.waiting.empty()) {
            logging::info("CImageLibOpHandle: the service stops, {} library jobs dropped", turn.waiting.size());
            turn.waiting.clear();
        }
        if (turn.waiting.empty()) {
            turn.running = false;
            // Tells the destructor to do nothing. It runs after the lock is released, when another
            // thread may already hold the turn, and clearing running then would let two jobs run
            // together.
            release.done = true;
            return;
        }
        // Jobs queued behind run with this worker's links, which are the same.
        std::shared_ptr<CImageLibOpHandle> next = std::move(turn.waiting.front());
        turn.waiting.pop_front();
        next->setLinks(job->m_links);
        job = std::move(next);
    }
}

// Dispatches by operation; a value without a case here is logged and changes nothing.
void CImageLibOpHandle::runOp() {
    switch (m_operation) {
        case kOpUpdateCapacity: updateImageLibStorageCapacity(); return;
        case kOpUpdate: updateImageLib(); return;
        case kOpImportFile: importFile(); return;
        case kOpAddImage: addImage(); return;
        case kOpStoreFile: storeFile(); return;
        case kOpDeleteFile: deleteFile(); return;
        default: break;
    }
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    logging::info("CImageLibOpHandle nothing run!");
}

void CImageLibOpHandle::updateImageLibStorageCapacity() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    // The order matters: the counters are reset, the request is counted, and only then is it sent.
    // An answer arriving before its request was counted would upset the wait.
    onLoop([this] { liveLibrary().resetUpdateState(); });
    onLoop([this] { liveLibrary().addUpdateRequest(); });
    imageLibPeer().queryImageLibInfo();
    waitForAnswers(m_links, liveLibrary(), 100);  // the figures are reloaded even without an answer
    // The usage is refreshed on the loop before the upload is requested, so the monitoring block
    // can carry the new figures.
    onLoop([this] { model().updateImageLibStorageUsage(); });
    upload({.codes = {DB_DeviceMonitoringInfo}});
    logging::info("CImageLibOpHandle {} run!", "updateImageLibStorageCapacity");
}

void CImageLibOpHandle::updateImageLib() {
    ISaveRequests& saves = m_links.saveRequester();
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    SImageLibInfo& lib = liveLibrary();  // read outside the loop, counted on it
    // The connection this chain asks: a refresh goes on only while it stays.
    const SFrameRoute peer = imageLibPeer().peerRoute();
    // Only the first job of a chain notes the peer. The retries inherit it, so a connection that
    // replaced the old one is noticed.
    if (m_refreshAttempt == 0) m_refreshPeer = peer;
    onLoop([this] { liveLibrary().resetUpdateState(); });
    onLoop([&lib] { lib.addUpdateRequest(); });
    imageLibPeer().queryImageLibInfo();
    const int pass = waitForAnswers(m_links, liveLibrary(), 100);
    // An answer first seen in the hundredth pass is treated like none, so a refresh goes on only
    // after 1 to 99 passes.
    if (pass == 0 || pass == 100) {
        // The peer is silent: ask again a little later, in a new job, while
        // the peer asked is still there, the service runs and the chain is
        // within its bound; a registration or an answer starts a new one.
        const bool stopping = !importPause(m_links, std::chrono::milliseconds(100));
        // Read again after the pause, since the peer may have disconnected or been replaced during
        // the wait.
        const SFrameRoute now = imageLibPeer().peerRoute();
        if (stopping) {
            logging::info("{}: the service stops, no further refresh", "updateImageLib");
        } else if (m_refreshPeer.empty() || now != m_refreshPeer) {
            logging::info("{}: the image-library peer has gone, no further refresh", "updateImageLib");
        } else if (m_refreshAttempt + 1 >= kRefreshAttempts) {
            logging::warn("{}: the image-library peer left {} refreshes unanswered, no further refresh until it "
                          "registers or answers again",
                          "updateImageLib", kRefreshAttempts);
        } else {
            // Asking again as a new job ends this one, so other jobs waiting for the turn can run
            // in between. The attempt number goes up by one: with a bound of 3, attempts 0, 1 and
            // 2 ask and the last one gives up.
            auto again = std::make_shared<CImageLibOpHandle>(kOpUpdate, m_request, m_reply);
            again->m_refreshAttempt = m_refreshAttempt + 1;
            again->m_refreshPeer = m_refreshPeer;
            if (!m_links.queueJob(again)) logging::error("{}: the next refresh was not queued", "updateImageLib");
        }
        logging::info("CImageLibOpHandle {} run!", "updateImageLib");
        return;
    }
    std::vector<int32_t> pending;
    // Copied on the loop, so the requests below work on a list that does not change under them.
    onLoop([&] { pending = liveLibrary().getPendingIds(); });
    if (!pending.empty()) {
        const std::vector<uint32_t> ids(pending.begin(), pending.end());
        // A long list goes as several requests: each is an awaited answer,
        // counted before it is sent.
        const size_t requests = CArmToImageLibFrame::idListRequests(ids.size());
        onLoop([&lib, requests] {
            for (size_t n = 0; n < requests; ++n) lib.addUpdateRequest();
        });
        imageLibPeer().queryImageInfo(ids);
        importPause(m_links, std::chrono::milliseconds(5));
        onLoop([&lib, requests] {
            for (size_t n = 0; n < requests; ++n) lib.addUpdateRequest();
        });
        imageLibPeer().queryImageThumbnail(ids);
        // The result is ignored: if answers are late, the refresh goes on with what has arrived.
        waitForAnswers(m_links, liveLibrary(), 100);
    }
    // The rest changes the groups on the loop: not once the service stops.
    if (platform::workStopRequested()) {
        logging::info("CImageLibOpHandle {} run!", "updateImageLib");
        return;
    }
    // Filled on the loop and used after it for the upload.
    std::vector<int32_t> all;
    bool ready = false;
    std::vector<uint8_t> layerGroups;
    // One loop step does the whole comparison, so the groups are checked against the same list of
    // images and no other loop work sees them half updated.
    onLoop([&] {
        IMediaModelView& model = this->model();
        SImageLibInfo& live = model.deviceRecord().getImageLibInfo();
        live.setCapacityValid(1);
        live.setLibStatus(0);
        ready = model.paramsReady();
        // Without ready parameters the groups are left alone and the library is not announced
        // below. The two library states above are set even so.
        if (!ready) return;
        all = live.getImageIdList();
        for (COutputGroup* group : model.groupList().all()) {
            const uint8_t g = group->identity().getGroupIdx();
            // Returns the ids of the entries it cleared; an empty list means that nothing changed,
            // so nothing is saved or sent for the group.
            const std::vector<uint8_t> images = group->osd().clearBackgroundImagesNotInLibrary(all);
            if (!images.empty()) {
                saves.requestSave({ESaveKind::OutputBoards});
                saves.requestSave({.kind = ESaveKind::OutputGroup, .group = g});
                upload({.kind = EUploadKind::GroupItemBlocks,
                        .codes = {DB_OGImage},
                        .group = g,
                        .item = 1,
                        .ids = std::vector<uint32_t>(images.begin(), images.end())});
            }
            // Here one upload goes out per item returned, while the backgrounds above share a
            // single upload listing their ids.
            for (uint8_t item : group->osd().clearOsdImagesNotInLibrary(all)) {
                saves.requestSave({ESaveKind::OutputBoards});
                saves.requestSave({.kind = ESaveKind::OutputGroup, .group = g});
                upload({.kind = EUploadKind::PresetSceneBlocks, .codes = {DB_OGLOGOInfo}, .group = g, .item = item});
            }
            const bool layers = group->layers().clearInvalidLayerResources();
            // Both checks run before either result is acted on, so cleared layers do not keep the
            // preset scenes from being checked.
            const std::vector<uint16_t> scenes = group->presets().clearPresetSceneImagesNotInLibrary(all);
            if (layers) {
                // Of the changes in this loop step, only the cleared layers are written to the
                // FPGA here, in addition to being saved and uploaded.
                m_links.fpgaWrites().writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::PictureLayers}, {g}, 0});
                saves.requestSave({ESaveKind::OutputBoards});
                saves.requestSave({.kind = ESaveKind::OutputGroup, .group = g});
                upload({.kind = EUploadKind::GroupBlocks, .codes = {DB_OGLayerInfo}, .group = g});
            }
            if (!scenes.empty()) {
                saves.requestSave({ESaveKind::OutputBoards});
                saves.requestSave({.kind = ESaveKind::OutputGroup, .group = g});
            }
        }
        // Comes after the groups were changed, so the usage is worked out from what they still
        // refer to.
        model.updateImageLibStorageUsage();
        SPresetResourceItems change;
        change.flags = 0x80000008u;
        carryOutModelEffects(m_links.modelEffects(), model.updatePresetResourceUsage(change, true));
    });
    // Also false when the loop had stopped and the step above never ran; nothing is announced
    // then.
    if (ready) {
        upload({.codes = {DB_DeviceMonitoringInfo}});
        upload({.codes = {DB_ImageLibImageNum, DB_ImageLibImageInfo, DB_ImageLibImageThumbnailInfo},
                .ids = std::vector<uint32_t>(all.begin(), all.end())});
    }
    // Leaves no awaited answers behind for the next exchange.
    onLoop([this] { liveLibrary().resetUpdateState(); });
    logging::info("CImageLibOpHandle {} run!", "updateImageLib");
}

namespace {

// Result codes of the progress records. 255 stands for as long as a phase is running, and a
// finished phase puts 0 or an error code in its place.
constexpr uint8_t kImportRunning = 255;
constexpr uint8_t kImportCrcFailed = 2;
constexpr uint8_t kImportNoVerdict = 1;

// Keeps the name a single path component, since it is joined to the library directory and built
// into the staging name.
bool plainFileName(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

// An import is written under this name beside its final one and renamed
// over it only once it is known good, so that a failed or abandoned import
// never touches the library file of the same name.
std::string stagingName(const std::string& name) { return "." + name + ".importing"; }

// The bytes under the staging name, mode 0644, synced; a leftover of an
// earlier import of the name is replaced.
bool writeStaged(const CConfinedDir& library, const std::string& staged, const uint8_t* data, uint32_t length) {
    // Must come first: O_EXCL refuses a name that exists already, a link included.
    library.remove(staged);
    const int fd = library.openFile(staged, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    // The mode is the file's own, whatever the process's umask.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("writeStaged fsync");
    bool ok = ::fchmod(fd, 0644) == 0 && writeAllToFd(fd, data, length) && ::fsync(fd) == 0;
    // The close stands on the left so that it runs even after a failed write, and a failing close
    // makes the whole write fail.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// CRC-32 of the first `length` bytes of the staged file, read back; false
// when it cannot be read that far, or is no longer the file written (a
// regular file with one link).
bool stagedCrc(const CConfinedDir& library, const std::string& staged, uint32_t length, uint32_t& crc) {
    CConfinedDir::ERead opened = CConfinedDir::ERead::Failed;
    // No size limit applies here, since the loop below reads no more than length bytes.
    const int fd = library.openRegular(staged, UINT64_MAX, opened);
    if (fd < 0) return false;
    CCrc32 sum;
    // Starts the sum, so crc has a defined value even when length is 0 and the loop never runs.
    crc = sum.update(nullptr, 0, true);
    std::vector<uint8_t> chunk(64 * 1024);
    uint32_t done = 0;
    while (done < length) {
        // Never asks for more than is left: 150000 bytes are read as 65536, 65536 and 18928. Bytes
        // beyond length would not enter the sum.
        const ssize_t got = ::read(fd, chunk.data(), std::min<size_t>(chunk.size(), length - done));
        // A read interrupted by a signal is repeated. An error or an early end of file stops the
        // loop, and the short count then makes the result false.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        crc = sum.update(chunk.data(), static_cast<uint32_t>(got), false);
        done += static_cast<uint32_t>(got);
    }
    ::close(fd);
    return done == length;
}

}  // namespace

// Writes the collected bytes under the staging name only; the caller has to rename the file into
// place or remove it.
bool CImageLibOpHandle::storeCollected(const CConfinedDir& library, const std::string& path) {
    const bool status = writeStaged(library, stagingName(m_collected.fileName), m_collected.buffer.get(),
                                    m_collected.length);
    // The memory is given back as soon as the bytes are written. The length stays, as the log line
    // below still needs it.
    m_collected.buffer.reset();
    // The transfer shows 8000 whether or not the write succeeded; the status goes back to the
    // caller.
    onLoop([this] { model().deviceRecord().setFileTransferProgress(kImportRunning, 8000); });
    upload({.codes = {DB_ImportFile}});
    logging::info("{}: imageFile={}, fileSize={}, status={}", "writeFile", path, m_collected.length, status);
    return status;
}

void CImageLibOpHandle::importFile() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    const std::string name = m_collected.fileName;
    const uint32_t length = m_collected.length;
    std::string dir;
    onLoop([&] { dir = liveLibrary().getOriginDirPath(); });
    // The sender's CRC, low byte first, from bytes 16 to 19 of the piece: 78 56 34 12 reads as
    // 0x12345678. A shorter piece gives 0.
    const uint32_t expected = m_piece.size() >= 20 ? static_cast<uint32_t>(m_piece[16]) | m_piece[17] << 8 |
                                                         m_piece[18] << 16 | static_cast<uint32_t>(m_piece[19]) << 24
                                                   : 0;
    const std::string path = dir + "/" + name;
    CConfinedDir library;
    bool matched = false;
    if (!plainFileName(name) || dir.empty() || !library.open(SImageLibInfo::storageDir(), dir)) {
        // Nothing is written outside the library, and the import still ends.
        logging::error("{}: import name \"{}\" or library directory \"{}\" refused", "writeFile", name, dir);
    } else {
        const std::string staged = stagingName(name);
        // The returned status is not used, because reading the file back below decides whether the
        // import is good.
        if (m_collected.buffer != nullptr) storeCollected(library, path);
        uint32_t computed = 0;
        const bool complete = stagedCrc(library, staged, length, computed);
        logging::info("{}, crc={}, calcCrc={}", "crcFile", expected, computed);
        matched = complete && computed == expected;  // an unreadable file never passes
        // The rename puts the new file in place in one step, so a reader finds either the old file
        // or the complete new one.
        if (matched && !library.rename(staged, name)) {
            logging::error("{}: {} could not take the place of {}", "crcFile", staged, path);
            matched = false;
        }
        // A refused or failed import does not leave its staging file behind.
        if (matched) library.sync();
        else library.remove(staged);
    }
    // Ends the transfer phase with its result and opens the processing phase in the same loop
    // step, so no state between the two can be seen.
    onLoop([this, matched] {
        CBasicData& basic = model().deviceRecord();
        basic.setFileTransferProgress(matched ? 0 : kImportCrcFailed, 10000);
        basic.setFileProcessProgress(kImportRunning, 0);
    });
    upload({.codes = {DB_ImportFile}});
    if (matched) {
        // The next job gets only the file name, because the bytes are already in the library.
        auto next = std::make_shared<CImageLibOpHandle>(kOpAddImage, m_request, m_reply);
        SImageLibImport handed;
        handed.fileName = name;
        next->setImport({}, std::move(handed));
        // Once the job is queued the busy and importing marks stay set on purpose: addImage clears
        // them when it ends.
        if (m_links.queueJob(next)) {
            logging::info("CImageLibOpHandle {} run!", "crcFile");
            return;
        }
        logging::error("{}: the add job was not queued", "crcFile");
    }
    // Reached after a failed check and after a failed queueing. With no add job to follow, the
    // marks must be cleared here or the import would appear to go on.
    onLoop([this] {
        IMediaModelView& model = this->model();
        model.deviceRecord().setFileProcessProgress(kImportCrcFailed, 10000);
        model.setDeviceWorkBusy(EDeviceWorkStatus_ImageLibImport, false);
        model.deviceRecord().getImageLibInfo().setImporting(0);
    });
    upload({.codes = {DB_ProcessorBasicInfo, DB_ImportFile}});
    logging::info("CImageLibOpHandle {} run!", "crcFile");
}

void CImageLibOpHandle::addImage() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    const std::string name = m_collected.fileName;
    // Sets the record on the loop and then requests its upload, so the upload does not overtake
    // the value it reports.
    const auto progress = [this](uint8_t result, uint16_t value) {
        onLoop([=, this] { model().deviceRecord().setFileProcessProgress(result, value); });
        upload({.codes = {DB_ImportFile}});
    };
    // Ways out of this method go through here, because it clears the busy and importing marks that
    // importFile left set.
    const auto endImport = [this](uint8_t result, std::vector<uint16_t> codes) {
        onLoop([this, result] {
            IMediaModelView& model = this->model();
            model.deviceRecord().setFileProcessProgress(result, 10000);
            model.setDeviceWorkBusy(EDeviceWorkStatus_ImageLibImport, false);
            model.deviceRecord().getImageLibInfo().setImporting(0);
        });
        upload({.codes = std::move(codes)});
    };
    if (name.empty()) {
        endImport(kImportNoVerdict, {DB_ProcessorBasicInfo, DB_ImportFile});
        return;
    }
    SImageLibInfo& lib = liveLibrary();  // read outside the loop, counted on it
    // Forgets earlier answers, so the wait below is for the peer's reply to this name.
    onLoop([this] { liveLibrary().resetUpdateState(); });
    onLoop([&lib] { lib.addUpdateRequest(); });
    imageLibPeer().addImages({name});
    // The wait for the peer's verdict ends with the service's stop: the
    // import then ends without a verdict.
    bool done = false;
    bool stopped = false;
    // Up to 30 seconds in steps of 100 ms, with progress rising by 20 each time: 3000 at pass 150
    // and 6000 at pass 300.
    for (int k = 1; k <= 300 && !done && !stopped; ++k) {
        stopped = !importPause(m_links, std::chrono::milliseconds(100));
        progress(kImportRunning, static_cast<uint16_t>(k * 100 / 5));
        done = lib.isUpdateDone();
    }
    // Up to another 60 seconds at a slower pace, from 6003 at the first pass to 8000 at the last.
    // It starts where the first loop ended, so the progress never falls back.
    for (int k = 1; k <= 600 && !done && !stopped; ++k) {
        stopped = !importPause(m_links, std::chrono::milliseconds(100));
        const auto p = static_cast<uint16_t>(k * 100 / 30 + 6000);
        logging::info("slowImport time {}", p);
        progress(kImportRunning, p);
        done = lib.isUpdateDone();
    }
    // Keeps this value if the loop has stopped and the lookup does not run, which counts as no
    // verdict.
    int32_t code = 0xFFFF;
    onLoop([&] { code = liveLibrary().getImportFileId(name); });
    if (stopped) logging::info("{}: the service stops, {} ends without the peer's verdict", "addImage", name);
    // Only a verdict of 0 with the service still running goes on. Codes from 1 to 254 are reported
    // unchanged, larger ones as 1: a code of 3 shows as 3, and 300 as 1.
    if (code != 0 || stopped) {
        // No verdict recorded (0xFFFF) would read as 255, "running": it shows as 1.
        const uint8_t result = code == 0xFFFF || code > 0xFE ? kImportNoVerdict : static_cast<uint8_t>(code);
        endImport(result, {DB_ProcessorBasicInfo, DB_ImportFile});
        onLoop([this] { liveLibrary().resetUpdateState(); });
        logging::info("CImageLibOpHandle {} run!", "addImage");
        return;
    }
    progress(kImportRunning, 8000);
    std::vector<int32_t> pending;
    // Read after the verdict; the detail requests and the final upload all use this list.
    onLoop([&] { pending = liveLibrary().getPendingIds(); });
    const std::vector<uint32_t> ids(pending.begin(), pending.end());
    // These requests add to the count without a reset in between, so the wait below is for the
    // library, details and thumbnail answers together. Each is counted before it is sent.
    onLoop([&lib] { lib.addUpdateRequest(); });
    imageLibPeer().queryImageLibInfo();
    importPause(m_links, std::chrono::milliseconds(5));
    const size_t requests = CArmToImageLibFrame::idListRequests(ids.size());
    onLoop([&lib, requests] {
        for (size_t n = 0; n < requests; ++n) lib.addUpdateRequest();
    });
    imageLibPeer().queryImageInfo(ids);
    importPause(m_links, std::chrono::milliseconds(5));
    onLoop([&lib, requests] {
        for (size_t n = 0; n < requests; ++n) lib.addUpdateRequest();
    });
    imageLibPeer().queryImageThumbnail(ids);
    // At most 50 passes of 20 ms, about one second, with progress going from 8020 to 9000.
    for (int i = 0; i < 1000 && !lib.isUpdateDone(); i += 20) {
        if (!importPause(m_links, std::chrono::milliseconds(20))) break;
        progress(kImportRunning, static_cast<uint16_t>(8020 + i));
    }
    // Reports success even if the details are late, since the peer has already accepted the image.
    endImport(0, {DB_ProcessorBasicInfo, DB_ImportFile, DB_DeviceMonitoringInfo});
    onLoop([this] {
        SImageLibInfo& live = liveLibrary();
        live.setLibStatus(0);
        model().updateImageLibStorageUsage();
    });
    // Announces only the ids gathered above, whereas a refresh announces the whole library.
    upload({.codes = {DB_ImageLibImageNum, DB_ImageLibImageInfo, DB_ImageLibImageThumbnailInfo}, .ids = ids});
    onLoop([this] { liveLibrary().resetUpdateState(); });
    logging::info("CImageLibOpHandle {} run!", "addImage");
}

// Stores a file through the same staging steps as importFile, but checks no CRC and queues no add
// job.
void CImageLibOpHandle::storeFile() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    std::string dir;
    onLoop([&] { dir = liveLibrary().getOriginDirPath(); });
    const std::string& name = m_collected.fileName;
    CConfinedDir library;
    // The tests on the name and buffer come before the directory is opened; if one fails, nothing
    // on disk is touched.
    if (!dir.empty() && plainFileName(name) && m_collected.buffer != nullptr &&
        library.open(SImageLibInfo::storageDir(), dir)) {
        // Stored whole or not at all: the previous file stays until the rename.
        if (storeCollected(library, dir + "/" + name) && library.rename(stagingName(name), name)) library.sync();
        else library.remove(stagingName(name));
    }
    logging::info("CImageLibOpHandle {} run!", "writeFile");
}

void CImageLibOpHandle::deleteFile() {
    logging::info("CImageLibOpHandle run fileOp={}!", m_operation);
    logging::info("CImageLibOpHandle {} run!", "deleteFile");
}
