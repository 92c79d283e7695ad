#include "platform/FileSystemStats.h"

#include <sys/statvfs.h>

#include "platform/Platform.h"

namespace platform {

bool statFileSystem(const std::string& devicePath, FileSystemStats& out) {
    struct statvfs st {};
    if (::statvfs(resolveKernelPath(devicePath).c_str(), &st) != 0) return false;
    out.blockSize = st.f_bsize;
    out.blocks = st.f_blocks;
    out.blocksAvailable = st.f_bavail;
    out.fragmentSize = st.f_frsize;
    out.blocksFree = st.f_bfree;
    return true;
}

}  // namespace platform
