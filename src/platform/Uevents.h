#pragma once
// The kernel's device events as header lines ("add@/devices/.../block/sda"):
// on the device the uevent group of a netlink socket, one datagram an event;
// in development mode the FIFO "<root>/uevent-inject", one header a line.
// Owned by the one thread that polls it.

#include <string>
#include <vector>

namespace platform {

class CUeventSource {
public:
    CUeventSource() = default;
    ~CUeventSource();
    CUeventSource(const CUeventSource&) = delete;
    CUeventSource& operator=(const CUeventSource&) = delete;

    // Opens the socket (or makes and opens the FIFO); logs and returns false
    // when that fails.
    bool open();
    // The descriptor to poll for reading; -1 before open.
    int fd() const { return m_fd; }
    // Reads what is ready and appends every complete header: a datagram's
    // text up to its first NUL, or each line of the FIFO. False (logged)
    // when the read failed; the next read goes on normally.
    bool read(std::vector<std::string>& headers);

    static std::string injectPath();

private:
    int m_fd = -1;
    bool m_fifo = false;
    std::string m_pending;  // a FIFO line without its end yet
};

// The mount table ("/proc/mounts", or the file a test puts under the data
// root). False when it cannot be opened.
bool readMountTable(std::string& text);

}  // namespace platform
