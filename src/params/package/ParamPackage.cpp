// Parameter packages: the profile, the zip of a parameter directory in the
// persistent save directory and its verification (one read, in steps). The
// listing and the pruning of older ones are in PackagePrune.cpp.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include "platform/Locks.h"
#include <cstring>
#include <deque>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <system_error>
#include "platform/Thread.h"
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/Log.h"

#include "params/package/PackageMemory.h"
#include "params/package/ParamPackage.h"
#include "params/directory/ParamFileOps.h"
#include "params/json/ParamDom.h"
#include "params/json/ParamText.h"
#include "params/mapping/StoreSmallParams.h"
#include "platform/WorkStop.h"
#include "util/Configure.h"
#include "util/Crc32.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"
#include "util/Md5.h"
#include "util/ZipReader.h"
#include "util/ZipWriter.h"
#include "util/JsonTeardown.h"

namespace {

// The file layer's names, numbers and syncs the package functions use.
using Files = COpProcessorParamFile;

bool fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// Which side a failed read of a package stopped on tells what it means,
// never the errno. The side that unpacks could not make a directory or
// create, write or close a file (or had no memory or descriptor to read
// with): nothing is known against the package, and the load is held.
bool failUnpackSide(std::string* why, parampackage::SPackageFault* fault, const std::string& text, int error) {
    if (error == 0) error = EIO;
    if (fault != nullptr) *fault = {error, false};
    return fail(why, text + ": " + std::strerror(error));
}

// The package's own file could not be opened or read (a fault of the
// storage that holds it): nothing is known of its content, and no unpacking
// side can mend that.
bool failOwnRead(std::string* why, parampackage::SPackageFault* fault, const std::string& text, int error) {
    if (error == 0) error = EIO;
    if (fault != nullptr) *fault = {error, true};
    return fail(why, text + ": the package cannot be read: " + std::strerror(error));
}

// An entry whose name is also a directory of another entry: two entries
// claim one path, so the package cannot unpack whole wherever it goes.
std::string fileAndDirectoryClash(const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
    const std::set<std::string> names(files.begin(), files.end());
    for (const std::string& name : files) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            if (names.count(name.substr(0, slash)) != 0) return name.substr(0, slash);
        }
    }
    for (std::string dir : dirs) {
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        if (names.count(dir) != 0) return dir;
    }
    return {};
}

struct ReaderCloser {
    void operator()(SZipHandle* h) const {
        if (h != nullptr) zipReaderClose(h);
    }
};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct STreeItem {
    std::string rel;
    std::string full;
    bool dir;
};

// What a package holds of a directory: every directory and regular file
// (a link to a file packs the target's content; links to directories are
// not followed), except the file skipped (the archive being written).
void collectTree(const std::string& dir, const std::string& prefix, const struct stat& skip,
                 std::vector<STreeItem>& out) {
    for (const SDirEntry& entry : dirEntries(dir)) {
        const std::string& name = entry.name;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        const std::string full = dir + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;  // vanished meanwhile
        if (S_ISLNK(st.st_mode) && (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back({rel, full, true});
            collectTree(full, rel, skip, out);
        } else if (S_ISREG(st.st_mode) && !(st.st_dev == skip.st_dev && st.st_ino == skip.st_ino)) {
            out.push_back({rel, full, false});
        }
    }
}

// An MD5 taken on a thread of its own while the caller deflates or
// inflates the same bytes: the digest is off the packing's critical path.
// The data are copied in blocks, in order, and at most a few copied blocks
// wait; a file inflated into a buffer of its own is digested where it lies,
// the buffer kept alive until the digest has passed it.
class CPipelinedMd5 {
public:
    CPipelinedMd5() {
        // Without a thread to spare the digest is taken in line.
        try {
            m_thread = platform::Thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~CPipelinedMd5() { finish(); }
    CPipelinedMd5(const CPipelinedMd5&) = delete;
    CPipelinedMd5& operator=(const CPipelinedMd5&) = delete;

    void update(const uint8_t* data, size_t n) {
        if (!m_thread.joinable()) {
            m_md5.update(data, static_cast<uint32_t>(n));
            return;
        }
        while (n > 0) {
            if (m_filling.capacity() < kBlockSize) m_filling.reserve(kBlockSize);
            const size_t take = std::min(n, kBlockSize - m_filling.size());
            m_filling.insert(m_filling.end(), data, data + take);
            data += take;
            n -= take;
            if (m_filling.size() == kBlockSize) handOff();
        }
    }
    // Bytes owner keeps unchanged: digested where they lie. They cost no
    // memory of their own, so any number may wait.
    void update(const std::shared_ptr<const uint8_t>& owner, const uint8_t* data, size_t n) {
        if (!m_thread.joinable()) {
            m_md5.update(data, static_cast<uint32_t>(n));
            return;
        }
        if (!m_filling.empty()) handOff();
        SBlock block;
        block.shared = std::shared_ptr<const uint8_t>(owner, data);
        block.size = n;
        push(std::move(block));
    }
    std::string toHexString() {
        finish();
        return m_md5.toHexString();
    }

private:
    static constexpr size_t kBlockSize = 262144;
    static constexpr size_t kMaxWaiting = 4;

    struct SBlock {
        std::vector<uint8_t> owned;
        std::shared_ptr<const uint8_t> shared;  // or bytes held elsewhere
        size_t size = 0;
        const uint8_t* data() const { return shared ? shared.get() : owned.data(); }
    };

    void push(SBlock&& block) {
        platform::UniqueLock lock(m_mutex);
        if (!block.shared) m_changed.wait(lock, [this] { return m_owned < kMaxWaiting; });
        m_owned += block.shared ? 0 : 1;
        m_waiting.push_back(std::move(block));
        m_changed.notify_all();
    }
    void handOff() {
        SBlock block;
        block.size = m_filling.size();
        block.owned = std::move(m_filling);
        push(std::move(block));
        platform::LockGuard lock(m_mutex);
        m_filling = m_spare.empty() ? std::vector<uint8_t>() : std::move(m_spare.back());
        if (!m_spare.empty()) m_spare.pop_back();
        m_filling.clear();
    }
    void finish() {
        if (!m_thread.joinable()) return;
        if (!m_filling.empty()) handOff();
        {
            platform::LockGuard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.awaitEnd();
    }
    void run() {
        platform::UniqueLock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_done || !m_waiting.empty(); });
            if (m_waiting.empty()) return;
            SBlock block = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_owned -= block.shared ? 0 : 1;
            lock.unlock();
            m_md5.update(block.data(), static_cast<uint32_t>(block.size));
            block.shared.reset();
            lock.lock();
            if (block.owned.capacity() > 0) m_spare.push_back(std::move(block.owned));
            m_changed.notify_all();
        }
    }

    CMd5 m_md5;  // the worker's until finish()
    std::vector<uint8_t> m_filling;
    platform::Mutex m_mutex;
    platform::Condition m_changed;
    std::deque<SBlock> m_waiting;
    size_t m_owned = 0;  // copied blocks among them
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_done = false;
    platform::Thread m_thread;  // started in the body, once every member exists
};

// A file the tap takes, inflated once into a buffer with the parser's
// padding behind it: checked, handed to the digest and the tap, then
// written, all from those bytes. False (rc untouched) without the memory
// for it: the file then streams as the others do.
bool extractTapped(SZipHandle* zip, int index, const std::string& name, size_t size,
                   const parampackage::SPackageEntryTap& tap, CPipelinedMd5& md5, int& rc) {
    std::shared_ptr<uint8_t> bytes(new (std::nothrow) uint8_t[size + tap.padding], std::default_delete<uint8_t[]>());
    if (!bytes) return false;
    std::memset(bytes.get() + size, 0, tap.padding);
    paramdom::adviseHugePages(bytes.get(), size + tap.padding);
    const ZipDataSink digest = [&](const uint8_t* data, size_t n) {
        md5.update(bytes, data, n);
        return true;
    };
    const std::function<bool()> inflated = [&] {
        tap.take(name, std::shared_ptr<const char>(bytes, reinterpret_cast<const char*>(bytes.get())), size);
        return true;
    };
    rc = zipReaderExtractVia(zip, index, name.c_str(), bytes.get(), size, digest, inflated);
    return true;
}

// The failure of a step of a read that stopped: on a failed read of the
// archive itself it says nothing about the package's content, nor when it
// stopped on a failure of the unpacking side; only bytes read and found
// wrong refuse the package.
bool failReadStep(SZipHandle* zip, std::string* why, parampackage::SPackageFault* fault, const std::string& text) {
    if (const int own = zipReaderReadFault(zip); own != 0) return failOwnRead(why, fault, text, own);
    if (const int local = zipReaderUnpackFault(zip); local != 0) return failUnpackSide(why, fault, text, local);
    return fail(why, text);
}

// One read of a package, the check behind verifyPackage and
// unpackVerifiedPackage, in its steps: open the archive, list its entries,
// bound what they inflate to, check the names, make the target directory
// (unpacking), stream every file through the digest (and below the target),
// check the profile. A step that refuses says why; one that stopped on a
// fault of the device says which side failed. A read decides nothing about
// keeping or pruning the package.
class CPackageRead {
public:
    CPackageRead(const std::string& path, std::string* why, parampackage::SPackageFault* fault)
        : m_path(path), m_why(why), m_fault(fault) {
        if (m_fault != nullptr) *m_fault = {};
    }

    bool open() {
        errno = 0;
        m_zip.reset(zipReaderOpen(m_path.c_str(), nullptr));
        if (m_zip) return true;
        const int error = errno;
        // Bytes that are no archive (no errno) refuse it; a package gone
        // meanwhile is simply not there.
        if (error == 0) return refuse("not a readable zip archive");
        if (error == ENOENT) return refuse("it is gone");
        // No descriptor or no memory to open it with is the reading side's.
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            return failUnpackSide(m_why, m_fault, "not opened", error);
        }
        // Any other failure of its own open or first read: unreadable, kept.
        return failOwnRead(m_why, m_fault, "not a readable zip archive", error);
    }

    // Files and directories apart; unsafe names and oversized entries refuse.
    bool listEntries() {
        SZipEntry entry{};
        if (zipReaderGetEntry(m_zip.get(), -1, &entry) != EZipResult_Ok) return failStep("no entry list");
        const int count = entry.index;
        for (int i = 0; i < count; ++i) {
            if (zipReaderGetEntry(m_zip.get(), i, &entry) != EZipResult_Ok) return failStep("unreadable entry");
            const std::string name = entry.name;
            if (entry.bUnsafeName || name.empty()) return refuse("unsafe entry name");
            if (endsWith(name, "/") || S_ISDIR(entry.attr)) {
                m_dirs.emplace_back(name, i);
                continue;
            }
            const auto size = static_cast<uint64_t>(entry.uncompressedSize);
            if (size > parampackage::kMaxPackageSize) return refuse("entry " + name + " too large");
            m_inflated += size;
            m_files.push_back({name, i, entry.crc, size});
        }
        return true;
    }

    // What the entries declare is all they can give (the reader stops
    // there), so bounding the declared sizes bounds the bytes written.
    bool boundInflation() {
        errno = 0;
        const int64_t archiveSize = getFileSize(m_path);
        if (archiveSize < 0) return failOwnRead(m_why, m_fault, "size unknown", errno);
        if (m_inflated >
            static_cast<uint64_t>(archiveSize) * parampackage::kMaxInflateRatio + parampackage::kInflateAllowance) {
            return refuse("entries inflate to " + std::to_string(m_inflated) + " bytes from " +
                          std::to_string(archiveSize));
        }
        return true;
    }

    // Names first: nothing is written from a package whose names fail. The
    // files are left in path order, as the profile's digest took them.
    bool checkNames() {
        std::sort(m_files.begin(), m_files.end(), [](const SFile& a, const SFile& b) { return a.name < b.name; });
        int profiles = 0;
        for (size_t i = 0; i < m_files.size(); ++i) {
            const std::string& name = m_files[i].name;
            if (i > 0 && m_files[i - 1].name == name) return refuse("entry " + name + " twice");
            if (Files::isTempName(name.substr(name.rfind('/') + 1))) return refuse("temporary file " + name);
            // The web data of a backup is the script's own: no names of ours.
            if (!endsWith(name, ".json") || name.rfind("iJetty/", 0) == 0) continue;
            // The reader checks the data against this CRC as it streams out.
            if (Files::parseFileCrc(name) != m_files[i].crc) {
                return refuse("CRC in the name of " + name + " does not match");
            }
            if (name.find('/') == std::string::npos && name.find("profile") != std::string::npos) {
                ++profiles;
                m_profileName = name;
                m_profileMd5 = Files::parseFileMd5(name);
            }
        }
        if (profiles != 1) return refuse("expected one profile, found " + std::to_string(profiles));
        std::vector<std::string> fileNames;
        std::vector<std::string> dirNames;
        for (const SFile& f : m_files) fileNames.push_back(f.name);
        for (const auto& d : m_dirs) dirNames.push_back(d.first);
        const std::string clash = fileAndDirectoryClash(fileNames, dirNames);
        if (!clash.empty()) return refuse("entry " + clash + " is a file and a directory");
        return true;
    }

    // targetDir emptied and made, with the package's directories.
    bool makeTarget(const std::string& targetDir) {
        removeDirTree(targetDir);
        // Whatever stops the directory being made is the unpacking side's.
        errno = 0;
        int error = injectedFileFault(EFileStep::CreateDir, targetDir);
        if (error == 0 && !CConfigure::ensureDir(targetDir)) error = errno != 0 ? errno : EIO;
        if (error != 0 || zipReaderSetBaseDir(m_zip.get(), targetDir.c_str()) != EZipResult_Ok) {
            return failUnpackSide(m_why, m_fault, "cannot unpack into " + targetDir, error);
        }
        for (const auto& [name, index] : m_dirs) {
            if (zipReaderExtract(m_zip.get(), index, name.c_str()) != EZipResult_Ok) {
                return failStep("directory " + name + " does not unpack");
            }
        }
        return true;
    }

    // Every file in path order through one digest, as the profile's MD5 was
    // taken, and below targetDir when one is given; the data stream out and
    // only the small profile is kept.
    bool streamFiles(const std::string& targetDir, const parampackage::SPackageEntryTap* tap) {
        CPipelinedMd5 md5;
        for (const SFile& f : m_files) {
            // A stop ends an unpack between its files: the package is not at
            // fault (kept, never pruned), and nothing more is written.
            if (!targetDir.empty() && platform::workStopRequested()) {
                return failUnpackSide(m_why, m_fault, "the service stops", ECANCELED);
            }
            const bool isProfile = f.name == m_profileName;
            // A large file is held whole in memory while it is checked, digested
            // and parsed; one larger than this is left to be read from the disk.
            constexpr uint64_t kMaxTappedBytes = 64ull << 20;
            const bool isTapped = tap != nullptr && !targetDir.empty() && !isProfile && f.size <= kMaxTappedBytes &&
                                  endsWith(f.name, ".json") && f.name.rfind("iJetty/", 0) != 0 &&
                                  tap->wants(f.name, f.size);
            int rc = EZipResult_Ok;
            if (!isTapped ||
                !extractTapped(m_zip.get(), f.index, f.name, static_cast<size_t>(f.size), *tap, md5, rc)) {
                const ZipDataSink sink = [&](const uint8_t* data, size_t n) {
                    md5.update(data, n);
                    if (!isProfile) return true;
                    if (m_profileText.size() + n > parampackage::kMaxProfileSize) return false;
                    m_profileText.append(reinterpret_cast<const char*>(data), n);
                    return true;
                };
                rc = targetDir.empty() ? zipReaderReadStream(m_zip.get(), f.index, sink)
                                       : zipReaderExtractObserved(m_zip.get(), f.index, f.name.c_str(), sink);
            }
            if (rc != EZipResult_Ok) return failStep("entry " + f.name + " does not extract");
        }
        m_digest = md5.toHexString();
        return true;
    }

    // The profile's content, and its MD5 against the files' digest.
    bool checkProfile() const {
        nlohmann::json doc;
        const CJsonRelease docGoes(doc);
        if (!jsonteardown::parse(m_profileText, doc) || !CStoreProfile().loadParam(doc)) {
            return refuse("profile check failed");
        }
        if (m_digest != m_profileMd5) return refuse("directory MD5 does not match the profile");
        return true;
    }

private:
    struct SFile {
        std::string name;
        int index;
        uint32_t crc;
        uint64_t size;
    };

    // Bytes read and found wrong: the package is refused.
    bool refuse(const std::string& text) const { return fail(m_why, text); }
    bool failStep(const std::string& text) const { return failReadStep(m_zip.get(), m_why, m_fault, text); }

    const std::string& m_path;
    std::string* m_why;
    parampackage::SPackageFault* m_fault;
    std::unique_ptr<SZipHandle, ReaderCloser> m_zip;
    std::vector<SFile> m_files;
    std::vector<std::pair<std::string, int>> m_dirs;
    uint64_t m_inflated = 0;
    std::string m_profileName;
    std::string m_profileMd5;
    std::string m_profileText;
    std::string m_digest;
};

// The check, and the entries written below targetDir when one is given.
bool readPackage(const std::string& path, const std::string& targetDir, std::string* why,
                 const parampackage::SPackageEntryTap* tap, parampackage::SPackageFault* fault) {
    CPackageRead read(path, why, fault);
    return read.open() && read.listEntries() && read.boundInflation() && read.checkNames() &&
           (targetDir.empty() || read.makeTarget(targetDir)) && read.streamFiles(targetDir, tap) &&
           read.checkProfile();
}

}  // namespace

std::string parampackage::getTimeStampText() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char buffer[20] = {};
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H-%M-%S", &local);
    return buffer;
}

bool parampackage::packDirWithProfile(
    const std::string& dir, const std::string& zipPath,
    const std::function<bool(const std::string& text, const std::string& path)>& writeProfile) {
    nlohmann::json doc;
    const CJsonRelease docGoes(doc);
    CStoreProfile().storeParam(doc);
    const std::string profile = dumpParamJson(doc);
    CCrc32 crc;
    const uint32_t profileCrc = crc.update(profile.data(), static_cast<uint32_t>(profile.size()), true);
    Files::removeProfileFiles(dir);
    errno = 0;
    SZipHandle* zip = injectedFileFault(EFileStep::Write, zipPath) == 0 ? zipWriterCreate(zipPath.c_str()) : nullptr;
    if (zip == nullptr) {
        const int error = errno;
        logging::error("zipAndRename: cannot create {}: {}", zipPath, Files::errorText(error));
        errno = error;
        return false;
    }
    // Memory that runs out midway (an exception) leaves no open archive and
    // no file behind; the ways out below close it themselves.
    struct SOpenArchive {
        SZipHandle* zip;
        const std::string& path;
        SZipHandle* take() noexcept { return std::exchange(zip, nullptr); }
        ~SOpenArchive() {
            if (zip == nullptr) return;
            zipWriterDiscard(zip);
            ::unlink(path.c_str());
        }
    } open{zip, zipPath};
    struct stat archive {};
    ::stat(zipPath.c_str(), &archive);
    std::string root = dir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::vector<STreeItem> items;
    collectTree(root, "", archive, items);
    std::sort(items.begin(), items.end(), [](const STreeItem& a, const STreeItem& b) { return a.rel < b.rel; });
    // A package never holds two files of a category that has one: a load
    // could not tell which of them is the setting.
    {
        std::map<std::string, std::string> seen;
        for (const STreeItem& item : items) {
            const std::string category = item.dir ? std::string() : Files::oneFileCategory(item.rel);
            if (category.empty()) continue;
            const auto [at, first] = seen.emplace(category, item.rel);
            if (first) continue;
            logging::error("zipAndRename: {} holds {} and {}, two files of {}: not packed", dir, at->second,
                           item.rel, category);
            zipWriterClose(open.take());
            ::unlink(zipPath.c_str());
            errno = EEXIST;
            return false;
        }
    }
    // The digest covers the profile too, at the place its final name sorts to.
    constexpr std::string_view kProfileKey = "profile_md5";
    CPipelinedMd5 md5;
    bool profileFed = false;
    const ZipSourceObserver feed = [&md5](const uint8_t* data, size_t n) { md5.update(data, n); };
    int rc = EZipResult_Ok;
    int error = 0;  // errno of the step that failed
    auto step = [&rc, &error](int result) {
        if (result != EZipResult_Ok && rc == EZipResult_Ok) {
            rc = result;
            error = errno;
        }
    };
    for (const STreeItem& item : items) {
        if (!item.dir && !profileFed && kProfileKey < item.rel) {
            md5.update(reinterpret_cast<const uint8_t*>(profile.data()), profile.size());
            profileFed = true;
        }
        errno = 0;
        step(item.dir ? zipWriterAddFolder(zip, item.rel.c_str())
                      : zipWriterAddFileObserved(zip, item.rel.c_str(), item.full.c_str(), feed));
        if (rc != EZipResult_Ok) break;
    }
    if (!profileFed) md5.update(reinterpret_cast<const uint8_t*>(profile.data()), profile.size());
    // Named after the digest, so written last, into the directory and the archive.
    const std::string path =
        Files::getProfilePath(dir) + "_md5" + md5.toHexString() + "_crc" + std::to_string(profileCrc) + ".json";
    if (rc == EZipResult_Ok && !writeProfile(profile, path)) step(EZipResult_WriteError);
    errno = 0;
    if (rc == EZipResult_Ok) step(zipWriterAddFile(zip, path.substr(path.rfind('/') + 1).c_str(), path.c_str()));
    errno = 0;
    step(zipWriterClose(open.take()));
    if (rc != EZipResult_Ok) {
        logging::error("zipAndRename: packing {} failed ({}): {}", dir, rc, Files::errorText(error));
        ::unlink(zipPath.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool parampackage::verifyPackage(const std::string& path, std::string* why, SPackageFault* fault) {
    return readPackage(path, "", why, nullptr, fault);
}

bool parampackage::declaredSizes(const std::string& path, uint64_t& total, uint64_t& webData, std::string* why,
                                 SPackageFault* fault) {
    total = 0;
    webData = 0;
    if (fault != nullptr) *fault = {};
    errno = 0;
    std::unique_ptr<SZipHandle, ReaderCloser> zip(zipReaderOpen(path.c_str(), nullptr));
    if (!zip) {
        // As readPackage tells it: no errno is bytes that are no archive.
        const int error = errno;
        if (error == 0 || error == ENOENT) return fail(why, "not a readable zip archive");
        if (error == EMFILE || error == ENFILE || error == ENOMEM) {
            return failUnpackSide(why, fault, "not opened", error);
        }
        return failOwnRead(why, fault, "not a readable zip archive", error);
    }
    const auto failStep = [&](const std::string& text) { return failReadStep(zip.get(), why, fault, text); };
    SZipEntry entry{};
    if (zipReaderGetEntry(zip.get(), -1, &entry) != EZipResult_Ok) return failStep("no entry list");
    const int count = entry.index;
    for (int i = 0; i < count; ++i) {
        if (zipReaderGetEntry(zip.get(), i, &entry) != EZipResult_Ok) return failStep("unreadable entry");
        const auto size = static_cast<uint64_t>(entry.uncompressedSize);
        total += size;
        if (std::string(entry.name).rfind("iJetty/", 0) == 0) webData += size;
    }
    return true;
}

bool parampackage::unpackVerifiedPackage(const std::string& path, const std::string& targetDir, std::string* why,
                                         const SPackageEntryTap* tap, SPackageFault* fault) {
    if (targetDir.empty()) return fail(why, "no target directory");
    return readPackage(path, targetDir, why, tap, fault);
}
