#pragma once
// The device's side of upgrade files: the packages (".fw") and board-image
// archives in the top directory of a USB disk, the copy of one of them into
// the device, the parse of a copied package, the per-chip status reports and
// the hand-off of a board image to the platform's update service. The state
// the hosts read (lists, copy and parse results, status table) lives in the
// model's CUpgradeFileManager, under its one lock; this class owns the
// package reader and the copy.
//
// A copy takes its refusals, the status reset and work-status kind 3 on the
// calling thread and hands the checks that read the file and the copy itself
// to a pool job, so the loop never waits for a disk. A parse (that job's,
// the package import's, or getChipPrograms for an upgrade's start, while
// kind 3 and kind 2 exclude each other) holds a busy flag, never a lock: it
// asks the loop for the chips, and the loop's wouldRead is answered at once
// meanwhile. Thread-safe.

#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <memory>
#include "platform/Locks.h"
#include <string>
#include <vector>

#include "core/UploadRequest.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/Worker.h"
#include "upgrade/FwFileUnpack.h"

class CUpgradeFileManager;
class IUpgradeModelView;
class IUploadRequests;

class CUpgradeFiles {
public:
    static constexpr const char* kPackagePath = "/data/local/videoProcessor/update/Belmor.upgrade.fw";
    static constexpr const char* kUpdateDir = "/data/local/videoProcessor/update";
    static constexpr const char* kImageDir = "/data/local/frontBoardImageUpgrade";
    static constexpr const char* kImagePath = "/data/local/frontBoardImageUpgrade/RkImg.zip";
    static constexpr uint8_t kImageType = 0x22;
    // A package's offsets and a board-image archive's (no ZIP64) are
    // 32-bit: no file of the USB disk larger than this is one.
    static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

    // Copy results.
    enum ECopyResult : uint8_t {
        ECopy_None = 0,
        ECopy_Ok = 1,
        ECopy_NoSpace = 6,
        ECopy_Failed = 10,
        ECopy_TooLarge = 12,
        ECopy_TimedOut = 24,
    };
    // Image-check parse results.
    static constexpr uint8_t kParseMd5Mismatch = 2;
    static constexpr uint8_t kParseWrongImageType = 3;

    // Hands a job to the worker pool; false when it was not queued.
    using JobRunner = std::function<bool(const std::shared_ptr<CBaseEvent>&)>;

    // The state lives in the model's upgrade file manager; without a lookup
    // the device model's chips judge the programs. uploads: where the file
    // lists and states go to the hosts (null: the unwired default, logged
    // once), handed over by the composition root.
    // model: whose upgrade file manager keeps the state and whose chips judge
    // the programs without a lookup (null: a blank one, logged); loop: the
    // loop that owns it, where the state is read and changed (null: the
    // unwired default, logged once).
    explicit CUpgradeFiles(JobRunner runJob, FwChipLookup lookup = {}, IUploadRequests* uploads = nullptr,
                           IUpgradeModelView* model = nullptr, ILoopDoor* loop = nullptr);
    ~CUpgradeFiles();
    CUpgradeFiles(const CUpgradeFiles&) = delete;
    CUpgradeFiles& operator=(const CUpgradeFiles&) = delete;

    // The USB-disk watcher's reports.
    void onUDiskMounted(const std::string& mountPoint);
    void onUDiskRemoved();
    std::string getUDiskMountPoint() const;

    void setReplyTarget(const SReplyTarget& reply);

    // The host's copy of list entry `index` (of the image archives when
    // `image`). Refused (nothing changes) for a bad index or while a file
    // import or an upgrade runs. Only a regular file of the disk itself, no
    // larger than kMaxFileSize, is copied (else result 10 or 12).
    void copyUpgradeFileFromUDisk(uint16_t index, bool image);
    // The copy proper, on a pool thread (the job calls it).
    void runCopy(const std::string& source, bool image);
    // Removes what a kill left of a copy or a staging step (staging folders,
    // ".part" files); at start, before any copy or upgrade.
    void removeLeftovers();

    // Hands the copied board image to the platform's update service; refused
    // (logged) while a copy or an upgrade runs.
    void upgradeRkImg();

    // The parse result is 255 while the package at the path is parsed.
    // One parse at a time: a parse asked while another runs is refused
    // (logged, false) rather than waited for.
    bool parseUpgradeFile(const std::string& path);
    // The programs of the package at the path, parsed again unless the last
    // parse was of this path and the file is as that parse saw it (size,
    // times, inode); none while another parse runs. Valid until the next
    // parse.
    std::vector<SFwChipProgram*> getChipPrograms(const std::string& path);
    // True when getChipPrograms would read the file: it is there and not as
    // the last parse saw it, or a parse is under way (a stat, no read, and
    // never a wait for the parse).
    bool wouldRead(const std::string& path);
    static bool compareFiles(const std::string& first, const std::string& second);

    // An upgrader's report of one chip: (result << 16) | percent; with
    // `upload` the processor info and the status table go to the hosts.
    void setChipUpgradeStatus(const std::array<int32_t, 5>& key, uint32_t entry, bool upload);

private:
    IUpgradeModelView& model() const;
    ILoopDoor& loop() const { return handedLoopDoor(m_loop); }
    CUpgradeFileManager& state();
    void changeState(const std::function<void(CUpgradeFileManager&)>& change);
    bool workBusy(int32_t kind) const;
    void setWorkBusy(int32_t kind, bool busy);
    bool refusedWhileBusy();
    void listUpgradeFiles();
    void upload(std::vector<uint16_t> codes);
    void requestUpload(const SUploadRequest& request);
    // Parses into a reader of its own, with no lock held (the parse asks the
    // loop for the chips), and publishes it when whole; false when another
    // parse holds the reader.
    bool unpack(const std::string& path);
    bool parsedLocked(const std::string& path, const std::optional<std::array<int64_t, 7>>& now) const;
    bool checkImage(int fd, const std::string& name);
    // Copies the open source to a new target file (removed again on a
    // failure); the bytes copied must be the size the source had at open.
    uint8_t copyFile(int in, const std::string& source, const std::string& target);

    JobRunner m_runJob;
    IUploadRequests* m_uploads = nullptr;
    IUpgradeModelView* m_model = nullptr;
    ILoopDoor* m_loop = nullptr;
    mutable platform::Mutex m_mutex;  // mount point and reply target
    std::string m_mountPoint;
    SReplyTarget m_reply{};
    FwChipLookup m_lookup;
    // Guards the published reader, what its parse saw of the file and the
    // parse's busy flag; held only to read or swap them, never across a parse.
    platform::Mutex m_readerMutex;
    std::unique_ptr<CFwFileUnpack> m_reader;
    std::optional<std::array<int64_t, 7>> m_parsedIdentity;  // of the file the reader parsed
    bool m_parsing = false;
};
