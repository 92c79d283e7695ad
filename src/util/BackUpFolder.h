#pragma once
// What a backup folder holds, read one way by everything that looks at it:
// the list the hosts read, the jobs that restore, delete, rename and rotate,
// the next backup's idx and the storage figures. A backup is a regular file
// (links are not followed) named "<name>_idx<N>.zip" with N at most
// kMaxBackUpIdx. Anything else is passed over and kept on disk, with one
// line the first time it is seen; where two files carry one idx, the one
// written first (modification time, then inode) is the backup, so that a
// rename, which changes neither, never makes the other one the backup. A
// folder that cannot be read is a failure, never an empty folder; a folder
// that is not there holds no backups. Thread-safe.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

// Far above what ten kept backups a day ever reach, and far below where a
// 32-bit idx wraps: the next idx is always one more than the highest.
inline constexpr uint32_t kMaxBackUpIdx = 999999999;

struct SBackUpFile {
    std::string path;      // the folder and the file name
    std::string fileName;  // as it stands in the folder
    std::string name;      // the part before "_idx"
    uint32_t idx = 0;
    time_t modified = 0;
    uint64_t diskBytes = 0;  // what the file holds on disk, not its length
};

// The idx that ends a backup file name ("<name>_idx<digits>.zip", the name
// not empty), or none: no such ending, or an idx past kMaxBackUpIdx.
std::optional<uint32_t> backUpIdxOfName(const std::string& fileName, std::string* name = nullptr);

using BackUpFiles = std::map<uint32_t, SBackUpFile>;

// The backups of one folder, by idx (empty when the folder is not there);
// none when it could not be read (logged, errno set).
std::optional<BackUpFiles> readBackUpFolder(const std::string& dir);

// What the backups of a folder hold on disk, in bytes; none when the folder
// could not be read.
std::optional<uint64_t> backUpFolderDiskBytes(const std::string& dir);
