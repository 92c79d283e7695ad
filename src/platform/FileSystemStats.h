#pragma once
// File-system statistics of a device mount point ("/data/", "/"). Reads only;
// in development mode a directory under the data root stands in when it
// exists. Thread-safe.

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

}  // namespace platform
