#pragma once
// Files that grow to a bound and then rotate: "<path>" becomes "<path>.1",
// "<path>.1" becomes "<path>.2" and so on; only the file in the last place
// is ever replaced. Nothing is truncated: a rotation that cannot rename
// (a folder that refuses it) leaves the current file as it is, the writer
// keeps appending to it and tries again later; a file that cannot be
// opened is tried again later. A write the file refuses for its size
// (EFBIG: the process's file-size limit) rotates at once, so such a limit
// bounds the files instead of ending the writing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Moves "<path>.k" to "<path>.k+1" for the files below the first free place
// (or below the last place, whose file is replaced), then path to
// "<path>.1". False, errno set, when a rename failed: what was renamed
// before it keeps its bytes under its new name, nothing is lost.
bool rotateFileNames(const std::string& path, size_t files);

// Appends the line and a newline to path (created when missing), rotating
// first when the file would pass maxBytes, or when it refuses the line for
// its size. Opened for each line: the file may be removed or replaced
// between two lines. False, errno set, when the line was not written.
bool appendLineRotating(const std::string& path, std::string_view line, uint64_t maxBytes, size_t files);

// One file kept open and appended to in batches, rotating at maxBytes.
// Thread: not thread-safe; its owner serialises every call.
class CRotatingFile {
public:
    CRotatingFile(std::string path, uint64_t maxBytes, size_t files, std::chrono::milliseconds retryAfter);
    ~CRotatingFile();
    CRotatingFile(const CRotatingFile&) = delete;
    CRotatingFile& operator=(const CRotatingFile&) = delete;

    // Opens the file for appending (its folder made when missing). False
    // with the reason in lastError(); writes then try again after the
    // retry interval.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // Queues bytes; they reach the file at flush() or once a batch waits.
    void write(std::string_view bytes);
    // Writes what is queued. Bytes the file refuses are dropped (counted).
    void flush();

    int lastError() const { return m_lastError; }
    const std::string& path() const { return m_path; }
    uint64_t size() const { return m_size; }
    uint64_t rotations() const { return m_rotations; }
    uint64_t refusedRotations() const { return m_refusedRotations; }
    uint64_t droppedBatches() const { return m_droppedBatches; }
    // A line's worth of text about a change of trouble (a rotation or a
    // write that started failing, a file that opened after failing), once
    // per change; empty when there is none. The owner writes it where it
    // can.
    std::string takeNotice();

private:
    using Clock = std::chrono::steady_clock;
    bool reopenWhenDue();
    bool rotate();
    // Writes the bytes; the count written (all of them unless it failed).
    size_t writeOut(const char* data, size_t size, int& error);
    void notice(std::string text);

    std::string m_path;
    uint64_t m_maxBytes;
    size_t m_files;
    std::chrono::milliseconds m_retryAfter;
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_pending;
    Clock::time_point m_nextOpen{};
    Clock::time_point m_nextRotation{};
    bool m_rotationFailing = false;
    bool m_writeFailing = false;
    bool m_openFailing = false;
    int m_lastError = 0;
    uint64_t m_rotations = 0;
    uint64_t m_refusedRotations = 0;
    uint64_t m_droppedBatches = 0;
    std::string m_notice;
};

}  // namespace platform
