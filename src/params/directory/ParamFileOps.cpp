/*
 * Reads, finds, writes and removes the parameter files of a directory tree in which file and
 * directory names carry the metadata: an index, a CRC, an MD5, a board slot and type, or an output
 * group. The parse functions take those values out of a path by text alone, while the list, find
 * and remove functions walk the directories and pick entries by name. New content goes through a
 * temporary file that is renamed into place, and the name-matching lookups skip such temporary
 * names. Failures come back as 0, an empty value or false; the write and remove functions also
 * leave the cause in errno. The one state shared between calls is the counter that numbers the
 * temporary files.
 */
#include "params/directory/ParamFileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "params/json/ParamDom.h"
#include "util/Configure.h"
#include "util/Crc32.h"
#include "util/DirListing.h"
#include "util/FileUtils.h"
#include "util/Md5.h"
#include "platform/LoopThreadMark.h"

namespace {

// The read size in getDirMd5, 5 * 1024 * 1024 bytes; one buffer of this size serves all files of a
// run.
constexpr size_t kMd5Block = 5242880;
// makeTempPath puts this at the front of a file name and isTempName looks for it there, so both
// must keep using the same text.
constexpr const char* kTempMark = ".tmp-";

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last two components: a file and the directory holding it.
std::string lastTwoComponents(const std::string& path) {
    const size_t slash = path.rfind('/');
    // With the only slash at position 0, slash - 1 would wrap round to npos and the next search
    // would find the same slash again.
    if (slash == std::string::npos || slash == 0) return path;
    const size_t before = path.rfind('/', slash - 1);
    return before == std::string::npos ? path : path.substr(before + 1);
}

// Leading white space, then decimal digits up to the first non-digit; no
// digit or a value beyond 64 bits gives 0.
uint64_t parseDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so the value never wraps. After 1844674407370955161 a digit 5
        // gives exactly UINT64_MAX and is taken, while a digit 6 makes the limit
        // 1844674407370955160 and the result 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
        any = true;
    }
    return any ? value : 0;
}

// The number between the first marker in the file name and the next dot: "x_crc42.json" with "crc"
// cuts out "42" and gives 42. Directories in the path are ignored. A missing marker, a missing dot
// and a written 0 all give 0, so a caller can't tell them apart, and a value beyond 32 bits keeps
// its low 32 bits only.
uint32_t parseMarkedNumber(const std::string& path, const char* marker) {
    const std::string name = baseName(path);
    const size_t at = name.find(marker);
    if (at == std::string::npos) return 0;
    const size_t dot = name.find('.', at);
    if (dot == std::string::npos) return 0;
    const size_t start = at + std::strlen(marker);
    return static_cast<uint32_t>(parseDecimal(name.substr(start, dot - start)));
}

enum class EntryKind { Other, File, Dir };

// stat follows symbolic links, so a link counts as what it points to. An entry that is gone or
// can't be examined is Other, which the callers pass over.
EntryKind kindOf(const std::string& full) {
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return EntryKind::Other;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Dir;
    return EntryKind::Other;
}

template <typename Fn>
void forEachEntry(const std::string& dir, Fn fn) {
    // Without this an empty directory name would turn each entry into a path at the file system
    // root ("" + "/" + name).
    if (dir.empty()) return;
    for (const SDirEntry& entry : dirEntries(dir)) fn(entry.name, dir + "/" + entry.name);
}

// An empty part matches everything, which is how callers of the list functions leave a filter out.
// For the same reason an empty text given to removeDirsMatching selects every subdirectory.
bool contains(const std::string& text, const std::string& part) {
    return part.empty() || text.find(part) != std::string::npos;
}

// Collects paths relative to the directory of the first call: prefix grows along with dir, so a
// file b in subdirectory a comes out as "a/b". The order is that of the listing; the caller sorts.
void collectFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>& out, int depth) {
    if (depth > 64) return;  // a link loop never ends the walk
    forEachEntry(dir, [&](const std::string& name, const std::string& full) {
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        const EntryKind kind = kindOf(full);
        if (kind == EntryKind::File) out.push_back(rel);
        else if (kind == EntryKind::Dir) collectFiles(full, rel, out, depth + 1);
    });
}

bool feedFile(CMd5& md5, const std::string& path, std::vector<uint8_t>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read broken off by a signal has taken nothing from the file, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        md5.update(buffer.data(), static_cast<uint32_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

uint32_t COpProcessorParamFile::parseFileCrc(const std::string& path) { return parseMarkedNumber(path, "crc"); }

uint32_t COpProcessorParamFile::parseFileIdx(const std::string& path) { return parseMarkedNumber(path, "idx"); }

// Unlike parseFileIdx this tells a number that is too large from a missing one: only a value above
// kMaxPackageIdx gives false. A name without "idx", without a dot after it or without digits is
// accepted with idx 0. On false idx is 0 as well.
bool COpProcessorParamFile::parsePackageIdx(const std::string& path, uint32_t& idx) {
    idx = 0;
    const std::string name = baseName(path);
    const size_t at = name.find("idx");
    if (at == std::string::npos) return true;
    const size_t dot = name.find('.', at);
    if (dot == std::string::npos) return true;
    // The digits as written, however many: no wrap, no truncation.
    size_t i = at + 3;
    while (i < dot && (name[i] == ' ' || (name[i] >= '\t' && name[i] <= '\r'))) ++i;
    if (i < dot && name[i] == '+') ++i;
    uint64_t value = 0;
    for (; i < dot && name[i] >= '0' && name[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(name[i] - '0');
        // Checked after every digit, so a long run of digits ends here instead of growing until it
        // wraps into a small, plausible index.
        if (value > kMaxPackageIdx) return false;
    }
    idx = static_cast<uint32_t>(value);
    return true;
}

uint8_t COpProcessorParamFile::parseOutputGroupIdx(const std::string& path) {
    // The group directory is the file's parent (or the path's last part):
    // the component that starts with "og" and a digit.
    std::string tail = lastTwoComponents(path);
    size_t start = 0;
    // The bound includes tail.size(), and the step past the last part sets start to size + 1,
    // which ends the loop.
    while (start <= tail.size()) {
        size_t end = tail.find('/', start);
        if (end == std::string::npos) end = tail.size();
        const std::string part = tail.substr(start, end - start);
        if (part.size() > 2 && part.compare(0, 2, "og") == 0 && part[2] >= '0' && part[2] <= '9') {
            const size_t pos = part.find("pos", 2);
            // pos - 3 is the digit count without the "_" before "pos": in "og12_pos3" pos is 5, so
            // two characters from position 2 give "12". The digit test above guarantees that pos
            // is at least 3, so the subtraction can't wrap.
            const std::string digits = pos == std::string::npos ? part.substr(2) : part.substr(2, pos - 3);
            return static_cast<uint8_t>(parseDecimal(digits));
        }
        start = end + 1;
    }
    return 0;
}

// The text between "md5" and the following "_crc", unchecked: "a_md5ff00_crc12.json" gives "ff00".
// If either mark is missing the result is empty.
std::string COpProcessorParamFile::parseFileMd5(const std::string& path) {
    const std::string name = baseName(path);
    const size_t at = name.find("md5");
    if (at == std::string::npos) return {};
    const size_t crc = name.find("_crc", at);
    if (crc == std::string::npos) return {};
    return name.substr(at + 3, crc - at - 3);
}

uint32_t COpProcessorParamFile::getFileCrc(const std::string& path) {
    // Tested before opening, because opening a named pipe for reading would block until a writer
    // came.
    if (!isRegularFile(path)) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    CCrc32 crc;
    // The first call, with no data and the flag set, begins the sum; its result is also the answer
    // for an empty file, as the loop then makes no further update.
    uint32_t result = crc.update(nullptr, 0, true);
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A partial sum must not pass for the CRC of the file, so a read error gives 0, the
            // same as a file that can't be opened.
            result = 0;
            break;
        }
        if (n == 0) break;
        result = crc.update(buffer.data(), static_cast<uint32_t>(n), false);
    }
    ::close(fd);
    return result;
}

// Sorting makes the result independent of the order in which the file system lists entries;
// getDirMd5 relies on this for a repeatable digest. The comparison covers the whole relative path,
// so "a.json" comes before "a/b" ('.' sorts before '/').
std::vector<std::string> COpProcessorParamFile::listRegularFilesSorted(const std::string& dir) {
    std::vector<std::string> files;
    collectFiles(dir, "", files, 0);
    std::sort(files.begin(), files.end());  // std::string compares bytes as unsigned char
    return files;
}

// One MD5 over the contents of all files in sorted path order; names and file boundaries don't
// enter the digest. With extraBytes given, those bytes are hashed as if a file extraName lay in
// the directory, so a digest can be worked out before that file is written. extraName must be
// relative to dir, like the listed paths.
std::string COpProcessorParamFile::getDirMd5(const std::string& dir, const std::string& extraName,
                                             const std::string* extraBytes) {
    std::vector<std::string> files = listRegularFilesSorted(dir);
    CMd5 md5;
    std::vector<uint8_t> buffer(kMd5Block);
    // Starting as done when there are no extra bytes keeps feedExtra from ever touching the null
    // pointer.
    bool extraDone = extraBytes == nullptr;
    auto feedExtra = [&]() {
        if (!extraDone) md5.update(extraBytes->data(), static_cast<uint32_t>(extraBytes->size()));
        extraDone = true;
    };
    for (const std::string& rel : files) {
        // Feeds the extra bytes just before the first path that sorts after them: with "a.json"
        // and "c.json" on disk, "b.json" goes between the two. A file already bearing the same
        // name is still hashed, ahead of the extra bytes.
        if (!extraDone && extraName < rel) feedExtra();
        feedFile(md5, dir + "/" + rel, buffer);
    }
    // Covers an extra name that sorts after every file, and an empty directory; it does nothing if
    // the loop has already fed the bytes.
    feedExtra();
    return md5.toHexString();
}

// Returns full paths, looking at dir and, with descend, exactly one level below it. Both texts may
// occur anywhere in the name, and an empty one matches all.
std::vector<std::string> COpProcessorParamFile::listFilesMatching(const std::string& nameText,
                                                                  const std::string& typeText,
                                                                  const std::string& dir, bool descend) {
    std::vector<std::string> out;
    forEachEntry(dir, [&](const std::string& name, const std::string& full) {
        const EntryKind kind = kindOf(full);
        if (kind == EntryKind::Dir && descend) {
            forEachEntry(full, [&](const std::string& subName, const std::string& subFull) {
                // Below a subdirectory the texts are compared with "directory/name", so the
                // directory's name can satisfy a filter too.
                const std::string rel = name + "/" + subName;
                if (!isTempName(subName) && kindOf(subFull) == EntryKind::File && contains(rel, nameText) &&
                    contains(rel, typeText)) {
                    out.push_back(subFull);
                }
            });
        } else if (kind == EntryKind::File && !isTempName(name) && contains(name, nameText) &&
                   contains(name, typeText)) {
            out.push_back(full);
        }
    });
    return out;
}

std::vector<std::string> COpProcessorParamFile::listCategoryFiles(const std::string& nameText, const std::string& dir) {
    // The name begins with the category's and goes on with "_" (its CRC or
    // MD5): board 3's "s3b18param" is no part of board 13's "s13b18param".
    std::vector<std::string> out;
    forEachEntry(dir, [&](const std::string& name, const std::string& full) {
        // The length test must come first, as it makes the index nameText.size() valid in the next
        // condition. The stat in kindOf comes last, so it is spent only on names that already fit.
        if (isTempName(name) || name.size() <= nameText.size() || name.compare(0, nameText.size(), nameText) != 0 ||
            name[nameText.size()] != '_' || !contains(name, "json") || kindOf(full) != EntryKind::File) {
            return;
        }
        out.push_back(full);
    });
    return out;
}

// With several files of one category this gives the first in listing order, which says nothing
// about age; filesSharingACategory is the function that orders them by time.
std::string COpProcessorParamFile::findJsonFile(const std::string& nameText, const std::string& dir) {
    std::vector<std::string> files = listCategoryFiles(nameText, dir);
    return files.empty() ? std::string() : files.front();
}

// Removes the category's files except keep, which is compared as plain text: it must be spelled
// dir + "/" + name exactly, or the file is removed with the others. A failure doesn't stop the
// loop, so as many files as possible go.
bool COpProcessorParamFile::removeJsonFiles(const std::string& nameText, const std::string& dir,
                                            const std::string& keep) {
    if (dir.empty()) return true;
    bool removed = true;
    int error = 0;
    for (const std::string& path : listCategoryFiles(nameText, dir)) {
        if (path == keep || removeFileChecked(path)) continue;
        // Only the first failure's errno is kept; later removals may overwrite errno, so it is put
        // back after the loop. On success errno ends as 0.
        if (removed) error = errno;
        removed = false;
    }
    errno = error;
    return removed;
}

std::vector<std::string> COpProcessorParamFile::listDirsMatching(const std::string& text, const std::string& dir) {
    std::vector<std::string> out;
    forEachEntry(dir, [&](const std::string& name, const std::string& full) {
        if (kindOf(full) == EntryKind::Dir && contains(name, text)) out.push_back(full);
    });
    return out;
}

std::string COpProcessorParamFile::findDir(const std::string& text, const std::string& dir) {
    std::vector<std::string> dirs = listDirsMatching(text, dir);
    return dirs.empty() ? std::string() : dirs.front();
}

// Takes whole trees whose directory name contains text anywhere, so text has to be specific
// enough: "og1" would also match "og12_pos3". Errors are handled as in removeJsonFiles.
bool COpProcessorParamFile::removeDirsMatching(const std::string& text, const std::string& dir) {
    if (dir.empty()) return true;
    bool removed = true;
    int error = 0;
    for (const std::string& path : listDirsMatching(text, dir)) {
        if (removeTreeChecked(path)) continue;
        if (removed) error = errno;
        removed = false;
    }
    errno = error;
    return removed;
}

// Maps a path relative to the parameter directory to a key for the one thing the file describes,
// leaving out its CRC or MD5, so two files with the same key are rival copies.
// "inputBoard/s3b18param_crc7.json" gives "inputBoard/s3b18param". Temporary files, names without
// "json" and unknown places give an empty key.
std::string COpProcessorParamFile::oneFileCategory(const std::string& relativePath) {
    const size_t slash = relativePath.rfind('/');
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    if (isTempName(name) || name.find("json") == std::string::npos) return {};
    if (dir.empty()) {
        for (const char* category : {"basicParam", "secureParam", "monitorParam", "profile"}) {
            if (name.find(category) != std::string::npos) return category;
        }
        return {};
    }
    if (dir == "previewBoard") {
        return name.find("previewBoardParam") != std::string::npos ? "previewBoard/previewBoardParam" : "";
    }
    if (dir == "inputBoard" || dir == "outputBoard") {
        unsigned slot = 0;
        unsigned type = 0;
        // Two conversions mean that slot and type were both read; "s3b" alone yields one and has
        // no category. The count doesn't show whether "param" followed.
        if (std::sscanf(name.c_str(), "s%ub%uparam", &slot, &type) != 2) return {};
        return dir + "/" + boardName(static_cast<int>(slot), static_cast<int>(type));
    }
    // The slash after "outputGroup" is at position 11, so searching from 12 finds any deeper one
    // and admits only files directly inside a group directory.
    if (dir.rfind("outputGroup/og", 0) == 0 && dir.find('/', 12) == std::string::npos) {
        // The key holds the group index without the position, so files under og1_pos2 and og1_pos3
        // fall into the same category.
        const std::string group = "outputGroup/og" + std::to_string(parseOutputGroupIdx(relativePath));
        for (const char* category : {"ogParam", "presetParam"}) {
            if (name.find(category) != std::string::npos) return group + "/" + category;
        }
    }
    return {};
}

// Returns only categories that have at least two files, each list newest first, so the front
// element is the one written last. Paths are relative to dir.
std::vector<std::vector<std::string>> COpProcessorParamFile::filesSharingACategory(const std::string& dir) {
    std::map<std::string, std::vector<std::string>> byCategory;
    for (const std::string& rel : listRegularFilesSorted(dir)) {
        const std::string category = oneFileCategory(rel);
        if (!category.empty()) byCategory[category].push_back(rel);
    }
    std::vector<std::vector<std::string>> out;
    for (auto& [category, files] : byCategory) {
        if (files.size() < 2) continue;
        const auto modified = [&dir](const std::string& rel) {
            struct stat st {};
            // A file that can't be examined counts as time 0, which puts it behind any file with a
            // later time.
            if (::stat((dir + "/" + rel).c_str(), &st) != 0) return std::pair<int64_t, int64_t>(0, 0);
            return std::pair<int64_t, int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        };
        std::stable_sort(files.begin(), files.end(), [&](const std::string& a, const std::string& b) {
            const auto ta = modified(a);
            const auto tb = modified(b);
            // Equal times are decided by the name in descending order, so the result doesn't hang
            // on the listing order.
            return ta != tb ? ta > tb : a > b;
        });
        out.push_back(std::move(files));
    }
    return out;
}

std::string COpProcessorParamFile::makeImageLibDir(const std::string& dir) {
    const std::string path = getImageLibDir(dir);
    CConfigure::ensureDir(path);
    return path;
}

// Like the other directory getters below, this creates the directory as a side effect, even when
// the caller only means to look something up. The path is returned whether or not that worked; a
// failure shows when the path is used.
std::string COpProcessorParamFile::getPreviewBoardDir(const std::string& dir) {
    const std::string path = dir + "/previewBoard";
    CConfigure::ensureDir(path);
    return path;
}

// Slot 3 with type 18 gives "s3b18param". The casts cut the slot to 16 bits and the type to 8, so
// type 274 would give the same name as 18.
std::string COpProcessorParamFile::boardName(int slot, int boardType) {
    std::string name = "s";
    name += std::to_string(static_cast<uint16_t>(slot));
    name += "b";
    name += std::to_string(static_cast<uint8_t>(boardType));
    name += "param";
    return name;
}

std::string COpProcessorParamFile::getInputBoardDir(const std::string& dir) {
    const std::string path = dir + "/inputBoard";
    CConfigure::ensureDir(path);
    return path;
}

std::string COpProcessorParamFile::getOutputBoardDir(const std::string& dir) {
    const std::string path = dir + "/outputBoard";
    CConfigure::ensureDir(path);
    return path;
}

std::string COpProcessorParamFile::getOutputGroupDir(const std::string& dir) {
    const std::string path = dir + "/outputGroup";
    CConfigure::ensureDir(path);
    return path;
}

// The position comes before the group index in the arguments but after it in the name: position 2
// and group 1 give "og1_pos2". This is the form that parseOutputGroupIdx and groupDirOf read back,
// so the three must change together.
std::string COpProcessorParamFile::getOutputGroupParamDir(int position, int groupIdx, const std::string& dir) {
    const std::string path = getOutputGroupDir(dir) + "/og" + std::to_string(static_cast<uint8_t>(groupIdx)) +
                             "_pos" + std::to_string(static_cast<uint8_t>(position));
    CConfigure::ensureDir(path);
    return path;
}

// The group's directory: "og" + index + "_pos", so that og1 never takes og12.
static std::string groupDirOf(int groupIdx, const std::string& dir) {
    return COpProcessorParamFile::findDir("og" + std::to_string(static_cast<uint8_t>(groupIdx)) + "_pos",
                                          COpProcessorParamFile::getOutputGroupDir(dir));
}

std::string COpProcessorParamFile::findOgParamFile(int groupIdx, const std::string& dir) {
    const std::string groupDir = groupDirOf(groupIdx, dir);
    return groupDir.empty() ? std::string() : findJsonFile("ogParam", groupDir);
}

bool COpProcessorParamFile::removeOutputGroupDirs(int groupIdx, const std::string& dir) {
    return removeDirsMatching("og" + std::to_string(static_cast<uint8_t>(groupIdx)) + "_pos", getOutputGroupDir(dir));
}

// A vector of pairs, so two files of the same group both appear; listPresetParamFiles keeps just
// the last one listed for a group.
std::vector<std::pair<uint8_t, std::string>> COpProcessorParamFile::listOgParamFiles(const std::string& dir) {
    std::vector<std::pair<uint8_t, std::string>> out;
    for (const std::string& path : listFilesMatching("", "ogParam", getOutputGroupDir(dir), true)) {
        out.emplace_back(parseOutputGroupIdx(path), path);
    }
    return out;
}

std::map<uint8_t, std::string> COpProcessorParamFile::listPresetParamFiles(const std::string& dir) {
    std::map<uint8_t, std::string> out;
    for (const std::string& path : listFilesMatching("", "presetParam", getOutputGroupDir(dir), true)) {
        out[parseOutputGroupIdx(path)] = path;
    }
    return out;
}

// The process id separates processes and the counter separates calls and threads within one. The
// file lies in the target's own directory because rename can't cross file systems.
std::string COpProcessorParamFile::makeTempPath(const std::string& dir) {
    static std::atomic<uint64_t> counter{0};
    return dir + "/" + kTempMark + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool COpProcessorParamFile::isTempName(const std::string& name) {
    return name.compare(0, std::strlen(kTempMark), kTempMark) == 0;
}

// Goes through the whole tree and unlinks what isTempName recognises. It can't tell a leftover
// from a file being written, so it must not run while a writeFileAtomic works below dir: that
// call's rename would then fail.
void COpProcessorParamFile::removeStaleTempFiles(const std::string& dir) {
    forEachEntry(dir, [](const std::string& name, const std::string& full) {
        struct stat st {};
        // lstat rather than stat: a symbolic link isn't followed, so the walk stays inside the
        // tree and can't loop.
        if (::lstat(full.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) removeStaleTempFiles(full);
        else if (isTempName(name)) ::unlink(full.c_str());
    });
}

bool COpProcessorParamFile::syncDir(const std::string& dir) { return syncDirectory(dir); }

// For use once a rename has succeeded: the new file is already visible, so a failed sync is tried
// once more and logged, not reported to the caller. errno is cleared before each try so that the
// log doesn't show an older error.
void COpProcessorParamFile::syncDirAfterRename(const std::string& dir) {
    errno = 0;
    if (syncDir(dir)) return;
    logging::error("{}: syncing {} after a rename failed: {}; the file is in place, syncing again",
                   "syncDirAfterRename", dir, errorText(errno));
    errno = 0;
    if (!syncDir(dir)) {
        logging::error("{}: syncing {} failed again: {}; the next sync of the file system carries it",
                       "syncDirAfterRename", dir, errorText(errno));
    }
}

std::string COpProcessorParamFile::errorText(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string("no system error");
}

// Replaces path as a whole: readers see either the old content or the new, never a part. The order
// is write, fsync, close, rename, directory sync; renaming before the fsync could leave the name
// on incomplete data after a power loss.
bool COpProcessorParamFile::writeFileAtomic(const std::string& path, const std::string& bytes) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (!CConfigure::ensureDir(dir)) return false;
    if (injectedFileFault(EFileStep::Write, path) != 0) return false;
    const std::string tmp = makeTempPath(dir);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The first failing step's errno is the one the caller sees.
    int error = 0;
    auto step = [&error](bool done) {
        // A step can fail without setting errno, so EIO stands in and the caller never sees a
        // failure with error 0.
        if (!done && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    };
    errno = 0;
    bool ok = step(writeAllToFd(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    // fsync waits for the storage device, which may take long, so callers must not be on the loop
    // thread.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("COpProcessorParamFile fsync");
    // The step stands before "&& ok" so that it runs even after an earlier failure; for close this
    // keeps the descriptor from leaking.
    ok = step(::fsync(fd) == 0) && ok;
    ok = step(::close(fd) == 0) && ok;
    if (ok) ok = step(::rename(tmp.c_str(), path.c_str()) == 0);
    if (!ok) {
        ::unlink(tmp.c_str());
        // unlink may have changed errno, so the first failure's value is put back.
        errno = error;
        return false;
    }
    // A false from here differs from the ones above: the rename is done and path already holds the
    // new content, only the directory entry may not have reached the disk.
    return syncDir(dir);
}

// One read into a buffer of the file's size (a stream copy of a large
// parameter file cost more than its parse).
bool COpProcessorParamFile::readTextFile(const std::string& path, std::string& out) {
    out.clear();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Examines the open descriptor, not the path, so the check and the size belong to the very
    // file being read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // Room to spare after the text lets a document parse it where it lies.
    out.reserve(static_cast<size_t>(st.st_size) + 1 + CParamDoc::kPadding);
    out.resize(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew is seen to
    size_t got = 0;
    for (;;) {
        // A file of 10 bytes gets an 11-byte buffer: the first read fills 10 and the second finds
        // the end with one byte still free, so nothing grows. Only a file that became longer
        // reaches this, and as the size is at least 1, doubling always makes room. A read with no
        // room would return 0 and look like the end.
        if (got == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts off the unused bytes, which also fits a file that became shorter after fstat.
    out.resize(got);
    return true;
}
