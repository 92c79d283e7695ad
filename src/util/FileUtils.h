#pragma once
// Free file-system helpers used instead of direct calls. They report by
// result and log nothing, but for a tree removal that fails (its path and
// errno, util/TreeRemoval.h); none throws. Trees are removed with two
// descriptors at most, however deep. No state; thread-safe (callers that
// share a file serialise among themselves).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// A regular file directly inside dir whose name contains a match of the
// ECMAScript expression; false for a missing dir or a bad expression.
bool hasMatchingFile(const std::string& dir, const std::string& pattern);
bool createDirectories(const std::string& path);
bool recreateDir(const std::string& path);
bool removeDirTree(const std::string& path);
void removePath(const std::string& path);
void removeRegularFile(const std::string& path);
// Removes a file (a link itself, never its target): true when it is gone,
// also when it was not there; false, errno set, when the removal failed.
bool removeFileChecked(const std::string& path);
// The same for a directory and everything in it (not logged: the caller
// reports).
bool removeTreeChecked(const std::string& path);

enum ECopyResult {
    ECopyResult_Ok = 0,
    ECopyResult_SourceOpenFailed,
    ECopyResult_TargetOpenFailed,
    ECopyResult_WriteFailed,  // read, write, flush or close failed (full disk)
};
// Copies a file's bytes (a regular file by its data extents, so holes stay
// holes) to a temporary file beside the target, flushes it,
// renames it over the target and syncs the target's directory. On a failure
// before the rename the target is left as it was and the temporary file is
// removed; a failed directory sync after it is reported too.
ECopyResult copyFileContents(const std::string& source, const std::string& target);
// The same from a descriptor just opened for reading (the caller opened and
// checked the source with care; its offset moves).
// At most maxBytes are copied: a file that grows past them fails the copy.
// The caller closes the descriptor.
ECopyResult copyOpenFileContents(int in, const std::string& target, uint64_t maxBytes = UINT64_MAX);
// Whether a name is one a copy above writes until it is whole
// ("<target>.tmp" and six characters); a kill leaves such files behind.
bool isCopyLeftoverName(const std::string& name);
// Removes the copies' leftovers directly in `dir` (not below it); returns
// how many went. For the sweep at start of a folder copies write into.
size_t removeCopyLeftovers(const std::string& dir);

bool copyFile(const std::string& source, const std::string& target);
// Renames when possible, otherwise copies (never deleting the target first)
// and removes the source.
bool moveFile(const std::string& source, const std::string& target);
bool copyDirTree(const std::string& source, const std::string& target);
bool renamePath(const std::string& source, const std::string& target);
// Renames source to target only when nothing is there (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a hard link and then
// the unlink of the source, which refuses an existing target the same
// way). False, target untouched, when target exists or neither works.
bool renameNoReplace(const std::string& source, const std::string& target);
// The fallback of renameNoReplace, on its own for file systems that have it.
bool linkThenUnlink(const std::string& source, const std::string& target);
// fsync of a directory, so that renames and removals in it are durable.
bool syncDirectory(const std::string& dir);
int64_t getFileSize(const std::string& path);
uint64_t getDirectorySize(const std::string& path);
std::vector<std::string> listDirectory(const std::string& path);
std::string getParentPath(const std::string& path);
std::string appendPath(const std::string& path, const std::string& name);
std::string getFileStem(const std::string& path);
std::string getFileExtension(const std::string& path);
bool syncFile(const std::string& path);
// Writes all n bytes to a descriptor, going on after interrupted writes;
// false on any failure or a write that makes no progress.
bool writeAllToFd(int fd, const uint8_t* data, size_t n);
// Adds read and execute for group and others (go+rx) / everything for
// everyone (ugo+rwx) to the path and everything below it; links are not
// followed below the path.
void grantReadExecute(const std::string& path);
void grantFullAccess(const std::string& path);
// 32 lower-case hex digits; empty when the file cannot be opened or read.
std::string getFileMd5(const std::string& path);
// The same of an open file, read from its start; its offset does not move.
std::string getFileMd5(int fd);
bool readFileBlock(const std::string& path, uint8_t* buffer, uint32_t length, uint32_t offset);
// Writes at the offset (offset 0 truncates the file first); false when the
// file cannot be opened or the bytes were not all written and synced.
bool writeFileBlock(const std::string& path, const uint8_t* data, uint32_t length, uint32_t offset);

// Storage faults for tests (a full disk, an I/O error). While a hook is set,
// each step below asks it first with the path concerned; a non-zero errno it
// returns fails that step as the system would. No hook on the device.
enum class EFileStep {
    Write,    // storing a file's bytes (path: the file being replaced or made)
    SyncDir,  // syncing a directory after a rename (path: the directory)
    Read,     // opening an archive, or a board's stored file, to read it (path: the file)
    ReadBytes,  // reading an open archive's bytes (path: the archive)
    CreateDir,  // making a directory an archive unpacks or a tree is copied into (path: the directory)
    Remove,     // removing a file (path: the file), where the caller checks it, and each entry of a tree removal
    List,       // listing a directory whose reading is checked (path: the directory)
    Rename,     // renamePath (path: the source), such as a save of everything's swap of directories
};
using FileStepHook = std::function<int(EFileStep step, const std::string& path)>;
void setFileStepHook(FileStepHook hook);
// 0, or the errno injected for this step (errno is set to it as well).
int injectedFileFault(EFileStep step, const std::string& path);
