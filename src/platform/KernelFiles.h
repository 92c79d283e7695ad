#pragma once
// The one home of reads of device and kernel files (the trees /sys, /proc
// and /dev, resolved with resolveKernelPath: their stand-ins under the data
// root in development mode). Such a read may wait as long as a driver or a
// hung mount decides, so each is a loop door (platform/LoopThreadMark.h):
// the health readings take them on threads of their own and the loop reads
// the last values. Files are opened and read without blocking where the
// kernel honours it (a FIFO or a device with nothing to give fails at once
// instead of waiting); a thread whose work is to wait for a table may take
// the waiting read (readKernelFileWaiting), which the loop refuses too.
// scripts/check_layers.py refuses the kernel-tree resolver and raw statvfs
// elsewhere, and a stream or open of the resolver's result anywhere but
// here. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class EKernelRead : uint8_t { ok, openFailed, readFailed };

struct KernelText {
    EKernelRead status = EKernelRead::openFailed;
    std::string text;  // what was read (empty unless ok)
};

// Up to maxBytes from the start of the file at devicePath (the path as on
// the device).
KernelText readKernelFile(const std::string& devicePath, size_t maxBytes);
// The same, opened and read as the kernel gives it: the read waits as long
// as the file's source decides (a failing disk's mount table), so only a
// thread that may be left behind at a stop takes it (the USB-disk watcher).
KernelText readKernelFileWaiting(const std::string& devicePath, size_t maxBytes);
// A development stand-in of a call the kernel answers at once on the device
// (the bridge's files under /sys/class/net for its interface queries, which
// the loop makes): opened and read without blocking, so a FIFO there gives
// nothing at once; the loop may take it.
KernelText readInterfaceStandIn(const std::string& devicePath, size_t maxBytes);

// A device file held open and read again from its start at each reading
// (the fan pulse counters). Owned by one thread at a time.
class KernelFile {
public:
    KernelFile() = default;
    ~KernelFile();
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    // False when the file could not be opened; reads then fail.
    bool open(const std::string& devicePath);
    bool isOpen() const { return m_fd >= 0; }
    KernelText read(size_t maxBytes);

private:
    int m_fd = -1;
};

}  // namespace platform
