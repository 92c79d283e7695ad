#pragma once
// File-system statistics of a device mount point ("/data/", "/"). Reads only;
// in development mode a directory under the data root stands in when it
// exists. The one home of statvfs (scripts/check_layers.py refuses it
// elsewhere): a hung mount holds it, so it is a loop door
// (platform/LoopThreadMark.h). Thread-safe.

#include <cstdint>
#include <string>

namespace platform {

struct FileSystemStats {
    uint64_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t blocksAvailable = 0;  // to unprivileged users
    uint64_t fragmentSize = 0;     // the unit of blocks and the free counts
    uint64_t blocksFree = 0;       // the superuser's reserve counted as free
};

bool statFileSystem(const std::string& devicePath, FileSystemStats& out);
// The same for a path taken as it is (a folder of the service's own).
bool statFileSystemOf(const std::string& path, FileSystemStats& out);
// The bytes an unprivileged writer may still use there; 0 and *known false
// when the call failed.
uint64_t freeBytesOf(const std::string& path, bool* known = nullptr);

}  // namespace platform
