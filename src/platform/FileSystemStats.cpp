/*
 * Each query ends in one statvfs call: a device path is resolved first, a plain path goes straight
 * in, and the free-byte count builds on the latter, so the loop-thread assertion covers all three.
 */
#include "platform/FileSystemStats.h"

#include <sys/statvfs.h>

#include "platform/LoopThreadMark.h"
#include "platform/Platform.h"

namespace platform {

bool statFileSystem(const std::string& devicePath, FileSystemStats& out) {
    return statFileSystemOf(resolveKernelPath(devicePath), out);
}

bool statFileSystemOf(const std::string& path, FileSystemStats& out) {
    // A hung mount holds statvfs as long as it likes.
    TAMRIK_ASSERT_OFF_LOOP_THREAD("statvfs");
    struct statvfs st {};
    // On failure `out` keeps its earlier values.
    if (::statvfs(path.c_str(), &st) != 0) return false;
    out.blockSize = st.f_bsize;
    out.blocks = st.f_blocks;
    out.blocksAvailable = st.f_bavail;
    out.fragmentSize = st.f_frsize;
    out.blocksFree = st.f_bfree;
    return true;
}

uint64_t freeBytesOf(const std::string& path, bool* known) {
    FileSystemStats st;
    const bool ok = statFileSystemOf(path, st);
    // A full file system also yields 0; only this flag tells the two apart.
    if (known != nullptr) *known = ok;
    // Counted in fragments, not blockSize: 1000 available at 4096 bytes give 4096000.
    return ok ? st.blocksAvailable * st.fragmentSize : 0;
}

}  // namespace platform
