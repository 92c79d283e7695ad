#pragma once
// The quick file of each output group ("complexLayout.bin"): its path, the
// 24-byte info of the write that created it, the last CRC check's result
// and the operation running on it. States live in a registry by group index
// (CQuickFileStates, kept beside the quick-file jobs' queue that works on
// them) and are shared-owned: a data-block read or the parameter saver that
// holds one keeps it alive while a release or a reload replaces it.
// Registry operations are thread-safe; a state's file operations take its
// reader/writer lock (writers first).

#include <array>
#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct SQuickFileState {
    // The host's description of the write, kept as sent.
    static constexpr size_t kInfoSize = 24;
    using Info = std::array<uint8_t, kInfoSize>;

    SQuickFileState(std::string path, const Info& info) : m_path(std::move(path)), m_info(info) {}

    // Size of the file: 0 missing or not a regular file, -1 unreadable
    // (waits for a write or removal running; never on the loop).
    int64_t getFileSize();
    // The same without waiting, for the data-block read on the loop: while
    // a write or removal runs, the size the last one left.
    int64_t currentFileSize();
    const Info& getFileInfo() const { return m_info; }
    uint8_t getCrcResult() const { return m_crcResult.load(); }
    uint8_t getCurrentOp() const { return m_currentOp.load(); }
    std::string getFilePath() const { return m_path; }

    // Reads [offset, offset + length) into buffer and its CRC-32 into crc.
    void readBlock(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t& crc);
    // Reads [offset, offset + length) into buffer.
    void readBlock(uint32_t offset, uint32_t length, uint8_t* buffer);
    // The CRC-32 of [offset, offset + length).
    uint32_t rangeCrc(uint32_t offset, uint32_t length);
    // Writes and removals so far: a read answered in steps stops when the
    // file changed under it.
    uint64_t changes() const { return m_changes.load(); }
    // Compares the CRC-32 of [offset, offset + length) with expected; the
    // result becomes 1 (equal) or 2 (different).
    void checkCrc(uint32_t offset, uint32_t length, uint32_t expected);
    // Writes at offset (0 truncates first), making missing directories.
    void writeBlock(uint32_t offset, uint32_t length, const uint8_t* data);
    void removeFile();

private:
    void readerIn();
    // readerIn when no writer is in or waiting; false (nothing taken) else.
    bool tryReaderIn();
    void readerOut();
    void writerIn();
    void writerOut();

    uint64_t m_readers = 0;
    uint64_t m_writers = 0;
    bool m_writing = false;
    platform::Mutex m_mutex;
    platform::Condition m_readersCv;
    platform::Condition m_writersCv;
    const std::string m_path;
    const Info m_info;
    std::atomic<uint8_t> m_crcResult{0};  // 0 none yet, 1 equal, 2 different
    std::atomic<uint8_t> m_currentOp{0};  // 0 idle, 1 read, 2 CRC, 5 write, 6 remove
    std::atomic<uint64_t> m_changes{0};
    std::atomic<int64_t> m_lastSize{0};  // as the last look or write left it
};

using QuickFileStatePtr = std::shared_ptr<SQuickFileState>;

// "<tmp>/videoProcessor/quickFile/ogComplexLayout/og<N>/complexLayout.bin".
std::string getQuickFilePath(int groupIdx);

// Each output group's quick file, by group index. Thread-safe.
class CQuickFileStates {
public:
    CQuickFileStates() = default;
    CQuickFileStates(const CQuickFileStates&) = delete;
    CQuickFileStates& operator=(const CQuickFileStates&) = delete;

    // The group's state, or null.
    QuickFileStatePtr find(int groupIdx) const;
    // Replaces the state of group info[1] with a fresh one for path.
    void add(const std::string& path, const SQuickFileState::Info& info);
    // Stores state for the group unless one is there; the one kept.
    QuickFileStatePtr addIfAbsent(int groupIdx, QuickFileStatePtr state);
    void erase(int groupIdx);

private:
    mutable platform::Mutex m_mutex;
    std::map<int, QuickFileStatePtr> m_states GUARDED_BY(m_mutex);
};
