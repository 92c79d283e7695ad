#include "upgrade/UpgradeFiles.h"

#include "core/loop/LoopAssert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/Log.h"
#include "platform/Platform.h"

#include "model/board/BoardPlug.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/UpgradeFileManager.h"
#include "model/state/UpgradeModelView.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "platform/WorkStop.h"
#include "upgrade/FwUpgradeBase.h"
#include "upgrade/StagingDir.h"
#include "upgrade/UpgradeFwInfo.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"
#include "platform/LoopThreadMark.h"
#include "platform/Locks.h"

namespace {

constexpr size_t kCopyBlock = 16 * 1024;

const std::regex& imageNamePattern() {
    static const std::regex re(R"(^update_quil_.*md5([0-9a-f]{32})_imgid([0-9a-zA-Z]{18})\.zip$)");
    return re;
}
const std::regex& imageCheckPattern() {
    static const std::regex re(R"(md5(\w{32})_imgid\d{6}(\w{2}))");
    return re;
}

// Opens a file of the USB disk for the copy: a regular file only, never
// through a link (which could lead off the disk) and without waiting (a
// FIFO would block the copy for ever), no larger than a package or an image
// archive can be (their offsets are 32-bit). The descriptor, or -1 with the
// copy result.
int openUDiskFile(const std::string& source, uint8_t& result) {
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        logging::error("{} is not a regular file, not copied", source);
        if (fd >= 0) ::close(fd);
        result = CUpgradeFiles::ECopy_Failed;
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > CUpgradeFiles::kMaxFileSize) {
        logging::error("file too large");
        ::close(fd);
        result = CUpgradeFiles::ECopy_TooLarge;
        return -1;
    }
    return fd;
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The copy of one file from the USB disk, on a pool thread.
class CUpgradeFileCopyJob : public CFwUpgradeBase {
public:
    CUpgradeFileCopyJob(CUpgradeFiles& files, std::string source, bool image)
        : CFwUpgradeBase({}, nullptr, 0, SFrameRoute{}, nullptr, EJobType_BoardImage),
          m_files(files),
          m_source(std::move(source)),
          m_image(image) {}
    void upgrade() override { m_files.runCopy(m_source, m_image); }
    void lockIO(bool) override {}  // no serial line

private:
    CUpgradeFiles& m_files;
    std::string m_source;
    bool m_image;
};

}  // namespace

CUpgradeFiles::CUpgradeFiles(JobRunner runJob, FwChipLookup lookup, IUploadRequests* uploads,
                             IUpgradeModelView* model, ILoopDoor* loop)
    : m_runJob(std::move(runJob)),
      m_uploads(uploads),
      m_model(model),
      m_loop(loop),
      m_lookup(lookup ? std::move(lookup) : modelChipLookup(model, loop)),
      m_reader(std::make_unique<CFwFileUnpack>(m_lookup)) {}

IUpgradeModelView& CUpgradeFiles::model() const { return upgradeModel(m_model); }

bool CUpgradeFiles::workBusy(int32_t kind) const { return model().deviceWorkBusy(kind); }
void CUpgradeFiles::setWorkBusy(int32_t kind, bool busy) {
    loop().runModelWork([&] { model().setDeviceWorkBusy(kind, busy); });
}

// A copy or an upgrade is running (logged): nothing may replace or take the
// files it works on.
bool CUpgradeFiles::refusedWhileBusy() {
    if (workBusy(EDeviceWorkStatus_FileCopyOrBackupIo)) {
        logging::error("The device is undergoing import file operations");
        return true;
    }
    if (workBusy(EDeviceWorkStatus_FwUpgrade) || state().isUpgrading()) {
        logging::error("some chips is upgrading!!!");
        return true;
    }
    return false;
}

void CUpgradeFiles::requestUpload(const SUploadRequest& request) {
    handedUploadRequests(m_uploads).requestUpload(request);
}

CUpgradeFileManager& CUpgradeFiles::state() { return model().upgradeFiles(); }

// The USB-disk watcher, the copy job and the upgrade threads report here:
// the record is the loop's, so the change runs there.
void CUpgradeFiles::changeState(const std::function<void(CUpgradeFileManager&)>& change) {
    loop().runModelWork([&] { change(state()); });
}

CUpgradeFiles::~CUpgradeFiles() = default;

void CUpgradeFiles::setReplyTarget(const SReplyTarget& reply) {
    platform::LockGuard lock(m_mutex);
    m_reply = reply;
}

void CUpgradeFiles::upload(std::vector<uint16_t> codes) {
    SUploadRequest request;
    request.codes = std::move(codes);
    {
        platform::LockGuard lock(m_mutex);
        request.reply = m_reply;
    }
    requestUpload(request);
}

std::string CUpgradeFiles::getUDiskMountPoint() const {
    platform::LockGuard lock(m_mutex);
    return m_mountPoint;
}

void CUpgradeFiles::onUDiskMounted(const std::string& mountPoint) {
    changeState([&](CUpgradeFileManager& files) { files.setUDiskInserted(true); });
    upload({DB_ProcessorBasicInfo});
    {
        platform::LockGuard lock(m_mutex);
        m_mountPoint = mountPoint;
    }
    listUpgradeFiles();
}

void CUpgradeFiles::onUDiskRemoved() {
    logging::info("Udisk exit");
    changeState([&](CUpgradeFileManager& files) { files.setUDiskInserted(false); });
    upload({DB_ProcessorBasicInfo});
    listUpgradeFiles();
}

void CUpgradeFiles::listUpgradeFiles() {
    if (!state().isUDiskInserted()) {
        changeState([&](CUpgradeFileManager& files) { files.setUDiskFiles({}, {}); });
        return;
    }
    setWorkBusy(EDeviceWorkStatus_UDiskScan, true);
    upload({DB_ProcessorBasicInfo});
    std::vector<std::string> packages;
    std::vector<std::string> images;
    // Top level only; an unreadable disk gives empty lists.
    for (const SDirEntry& entry : dirEntries(getUDiskMountPoint())) {
        const std::string& name = entry.name;
        const std::string ext = getFileExtension(name);
        if (ext == ".fw") {
            packages.push_back(name);
        } else if (ext == ".zip" && std::regex_match(name, imageNamePattern())) {
            images.push_back(name);
        }
    }
    changeState([&](CUpgradeFileManager& files) { files.setUDiskFiles(std::move(packages), std::move(images)); });
    setWorkBusy(EDeviceWorkStatus_UDiskScan, false);
    for (uint32_t kind : {0u, 1u}) {
        SUploadRequest request;
        request.kind = EUploadKind::UDiskFileBlocks;
        request.codes = kind == 0 ? std::vector<uint16_t>{DB_ProcessorBasicInfo, DB_UDiskFileName}
                                  : std::vector<uint16_t>{DB_UDiskFileName};
        request.item = kind;
        requestUpload(request);
    }
}

void CUpgradeFiles::copyUpgradeFileFromUDisk(uint16_t index, bool image) {
    const std::vector<std::string> names = image ? state().getImageFileList() : state().getFwFileList();
    if (index >= names.size()) {
        logging::error("select error item!");
        return;
    }
    if (refusedWhileBusy()) return;
    // A package import on a pool thread may take kind 3 at the same moment.
    bool started = false;
    loop().runModelWork([&] { started = model().startDeviceWork(EDeviceWorkStatus_FileCopyOrBackupIo); });
    if (!started) {
        logging::error("The device is undergoing import file operations");
        return;
    }
    // A refused copy never wipes what the last upgrade reported: the chips'
    // statuses go only once the file passed its checks (runCopy).
    changeState([&](CUpgradeFileManager& files) { files.clearCopyResults(); });
    upload({DB_UpgradeFwInfo});
    const std::string source = (std::filesystem::path(getUDiskMountPoint()) / names[index]).string();
    logging::info("upgradeFilePathInUDisk:{}", source);
    if (image) {
        std::smatch m;
        const std::string& name = names[index];
        if (std::regex_search(name, m, imageCheckPattern())) {
            const std::string type = m[2].str();
            // Two hex digits or it is not this device's image.
            const bool hex = type.size() == 2 && isHexDigit(type[0]) && isHexDigit(type[1]);
            if (!hex || std::stoul(type, nullptr, 16) != kImageType) {
                logging::error("Mirror file type does not match device");
                changeState([&](CUpgradeFileManager& files) { files.setParseResult(kParseWrongImageType); });
                upload({DB_UpgradeFwInfo});
                setWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
                return;
            }
        }
    }
    auto job = std::make_shared<CUpgradeFileCopyJob>(*this, source, image);
    if (!m_runJob || !m_runJob(job)) {
        logging::error("copy file to devices failed!");
        changeState([&](CUpgradeFileManager& files) { files.setUDiskCopyResult(ECopy_Failed); });
        upload({DB_UpgradeFwInfo});
        setWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
    }
}

bool CUpgradeFiles::checkImage(int fd, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(name, m, imageCheckPattern())) return true;
    const std::string named = m[1].str();
    const std::string computed = getFileMd5(fd);
    if (named != computed) {
        logging::error("md5 check failed!, file md5:{}, calculate md5:{}", named, computed);
        changeState([&](CUpgradeFileManager& files) { files.setParseResult(kParseMd5Mismatch); });
        return false;
    }
    return true;
}

void CUpgradeFiles::runCopy(const std::string& source, bool image) {
    const std::string name = std::filesystem::path(source).filename().string();
    uint8_t refused = ECopy_Failed;
    const int in = openUDiskFile(source, refused);
    if (in < 0) {
        changeState([&](CUpgradeFileManager& files) { files.setUDiskCopyResult(refused); });
        logging::error("copy file to devices failed!");
    }
    if (in < 0 || (image && !checkImage(in, name))) {
        if (in >= 0) ::close(in);
        upload({DB_UpgradeFwInfo});
        setWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
        return;
    }
    changeState([&](CUpgradeFileManager& files) { files.clearChipUpgradeStatus(); });
    const std::string updateDir = platform::resolvePath(kUpdateDir);
    const std::string target = platform::resolvePath(image ? kImagePath : kPackagePath);
    logging::info("U disk update file path is:{}, device path is:{}", source, target);
    // The bytes go under a name of their own and take the final name only
    // when whole: a package first into a staging folder that then replaces
    // the update folder, an image under a ".part" name.
    std::string written;
    std::string stagingDir;
    if (image) {
        recreateDir(platform::resolvePath(kImageDir));
        // Any copy discards the package stored before.
        removeDirTree(updateDir);
        createDirectories(updateDir);
        written = staging::partName(target);
    } else {
        stagingDir = staging::makeStagingDir(getParentPath(updateDir), "copy");
        written = stagingDir.empty() ? std::string() : stagingDir + "/" + std::filesystem::path(target).filename().string();
    }
    uint8_t result = written.empty() ? static_cast<uint8_t>(ECopy_Failed) : copyFile(in, source, written);
    ::close(in);
    if (result == ECopy_Ok) {
        const bool placed = image ? renamePath(written, target) : staging::replaceTree(stagingDir, updateDir);
        if (!placed) result = ECopy_Failed;
    }
    if (result != ECopy_Ok) {
        if (!stagingDir.empty()) removeDirTree(stagingDir);
        removeRegularFile(written);
        // As after any copy that got this far, no package stays stored.
        removeDirTree(updateDir);
        createDirectories(updateDir);
    }
    changeState([&](CUpgradeFileManager& files) { files.setUDiskCopyResult(result); });
    if (result != ECopy_Ok) {
        logging::error("copy file to devices failed!");
        upload({DB_UpgradeFwInfo});
        setWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
        return;
    }
    platform::runShellCommand("sync");
    upload({DB_UpgradeFwInfo});
    if (!image) parseUpgradeFile(target);
    setWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
}

void CUpgradeFiles::removeLeftovers() {
    // What a kill left of a copy, an unpack or a staged file.
    for (const char* dir : {"/data/local/videoProcessor", kUpdateDir, kImageDir, "/data/local/web"})
        staging::removeLeftovers(platform::resolvePath(dir));
}

uint8_t CUpgradeFiles::copyFile(int in, const std::string& source, const std::string& target) {
    int error = 0;
    struct stat st {};
    if (::fstat(in, &st) != 0) error = errno != 0 ? errno : EIO;
    int out = -1;
    if (error == 0) {
        out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        if (out < 0) error = errno;
    }
    std::vector<uint8_t> buffer(kCopyBlock);
    uint64_t copied = 0;
    while (error == 0) {
        if (platform::workStopRequested()) {
            logging::error("copy of {} stopped: the service stops", source);
            error = ECANCELED;
            break;
        }
        if (const int injected = injectedFileFault(EFileStep::ReadBytes, source); injected != 0) {
            error = injected;
            break;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (got == 0) break;
        if (!writeAllToFd(out, buffer.data(), static_cast<size_t>(got))) error = errno != 0 ? errno : EIO;
        copied += static_cast<uint64_t>(got);
    }
    // A file that shrank while it was read is not the file that was chosen.
    if (error == 0 && copied != static_cast<uint64_t>(st.st_size)) {
        logging::error("{}: {} bytes copied of the {} it had when opened", source, copied,
                       static_cast<uint64_t>(st.st_size));
        error = EIO;
    }
    TAMRIK_ASSERT_OFF_LOOP_THREAD("CUpgradeFiles copy fsync");
    if (error == 0 && ::fsync(out) != 0) error = errno;
    if (out >= 0 && ::close(out) != 0 && error == 0) error = errno;
    if (error == 0) {
        logging::info("copy file to devices success!");
        return ECopy_Ok;
    }
    // A half-written file is never taken for a package or an image.
    if (out >= 0) removeRegularFile(target);
    switch (error) {
        case EFBIG: logging::error("file too large"); return ECopy_TooLarge;
        case ETIMEDOUT: logging::error("copy time out...."); return ECopy_TimedOut;
        case ENOSPC: logging::error("Insufficient storage space"); return ECopy_NoSpace;
        default: return ECopy_Failed;
    }
}

namespace {

// What a parse saw of the file: the same size, times and inode are the same
// bytes (the package is only ever replaced by a rename or rewritten whole).
std::optional<std::array<int64_t, 7>> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::array<int64_t, 7>{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                                  static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                  static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                                  static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

}  // namespace

bool CUpgradeFiles::unpack(const std::string& path) {
    {
        platform::LockGuard lock(m_readerMutex);
        if (m_parsing) {
            logging::error("upgrade package {}: another parse is under way, not parsed again", path);
            return false;
        }
        m_parsing = true;
    }
    // The parse holds the busy flag, not the lock: it asks the loop for the
    // chips, and the loop may ask here meanwhile whether a start must read.
    auto reader = std::make_unique<CFwFileUnpack>(m_lookup);
    const auto before = fileIdentity(path);
    const std::optional<uint8_t> result = reader->unpackFw(path);
    // A file that changed while it was read is parsed again next time.
    const auto after = fileIdentity(path);
    std::vector<SFwChipProgram*> programs = reader->getPrograms();
    std::unique_ptr<CFwFileUnpack> previous;
    {
        platform::LockGuard lock(m_readerMutex);
        previous = std::move(m_reader);
        m_reader = std::move(reader);
        m_parsedIdentity = before && before == after ? before : std::nullopt;
        m_parsing = false;
    }
    previous.reset();
    changeState([&](CUpgradeFileManager& files) {
        if (result) files.setParseResult(*result);
        files.setUpgradeFwInfo(
            buildUpgradeFwInfo(programs, [](uint8_t boardType, uint8_t chipType, uint8_t chipIdx) {
                return getUpgradeChipGroup(boardType, chipType, chipIdx);
            }));
    });
    return true;
}

bool CUpgradeFiles::parseUpgradeFile(const std::string& path) {
    {
        platform::LockGuard lock(m_readerMutex);
        if (m_parsing) {
            logging::error("upgrade package {}: another parse is under way, not parsed again", path);
            return false;
        }
    }
    changeState([&](CUpgradeFileManager& files) { files.setParseResult(CUpgradeFileManager::kNoParse); });
    return unpack(path);
}

std::vector<SFwChipProgram*> CUpgradeFiles::getChipPrograms(const std::string& path) {
    const auto now = fileIdentity(path);
    {
        platform::LockGuard lock(m_readerMutex);
        if (parsedLocked(path, now)) return m_reader->getPrograms();
    }
    if (!unpack(path)) return {};
    platform::LockGuard lock(m_readerMutex);
    return m_reader->getPrograms();
}

bool CUpgradeFiles::wouldRead(const std::string& path) {
    // The stat before the lock: the loop asks, and holds the lock only to compare.
    const auto now = fileIdentity(path);
    platform::LockGuard lock(m_readerMutex);
    // A missing file is only tried, not read.
    return now && (m_parsing || !parsedLocked(path, now));
}

bool CUpgradeFiles::parsedLocked(const std::string& path, const std::optional<std::array<int64_t, 7>>& now) const {
    // Decided by what the parse saw of the file, never by comparing the
    // file with itself.
    return !m_parsing && m_parsedIdentity && path == m_reader->path() && now == m_parsedIdentity;
}

bool CUpgradeFiles::compareFiles(const std::string& first, const std::string& second) {
    logging::debug("compare file is same!!");
    std::ifstream a(first, std::ios::binary);
    if (!a) {
        logging::error("file1 is empty!");
        return false;
    }
    std::ifstream b(second, std::ios::binary);
    if (!b) {
        logging::error("file2 is empty!");
        return false;
    }
    if (getFileSize(first) != getFileSize(second)) {
        logging::warn("len not equal!");
        return false;
    }
    std::vector<char> x(4096), y(4096);
    while (a && b) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (a.gcount() != b.gcount()) {
            logging::error("readLen not equal!");
            return false;
        }
        if (!std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) {
            logging::error("file content not equal!");
            return false;
        }
    }
    return true;
}

// The upgrade manager reports here under its own lock, which the loop may
// wait for: the change is posted to the loop, never waited for (at once on
// the loop or before one is bound), and the hosts are told after it.
void CUpgradeFiles::setChipUpgradeStatus(const std::array<int32_t, 5>& key, uint32_t entry, bool doUpload) {
    auto change = [this, key, entry, doUpload] {
        state().setChipUpgradeStatus(key, entry);
        if (doUpload) upload({DB_ProcessorBasicInfo, DB_UpgradeStatus});
    };
    if (loopthread::onLoopOrUnbound()) {
        change();
    } else {
        loop().post(std::move(change), "upgrade chip status");
    }
}

void CUpgradeFiles::upgradeRkImg() {
    // An image being copied is not whole yet.
    if (refusedWhileBusy()) return;
    const std::string image = platform::resolvePath(kImagePath);
    // The update service reboots into whatever it is given: only a copied image.
    if (!isRegularFile(image)) {
        logging::error("upgradeRkImg: no board image at {}", image);
        return;
    }
    grantReadExecute(platform::resolvePath(kImageDir));
    platform::runShellCommand("pm enable android.rockchip.update.service");
    platform::runShellCommand(
        "am start  -n  android.rockchip.update.service/.UpdateAndRebootActivity --es "
        "android.rockchip.update.extra.IMAGE_PATH " +
        std::string(kImagePath));
}
