/*
 * Runs the block reads, writes, CRC checks and removal of a quick file under a reader/writer lock,
 * and keeps the registry that maps group indexes to those states. A block operation takes its side
 * of the lock, marks the running operation, touches the file, then gives the lock back. A waiting
 * writer holds new readers off. The last size and the change count are atomics, so they can be
 * read without the lock.
 */
#include "media/QuickFileState.h"

#include <fstream>
#include <map>

#include "platform/Log.h"
#include "util/Configure.h"
#include "util/Crc32.h"
#include "util/FileUtils.h"
#include "platform/LoopThreadMark.h"
#include "platform/Locks.h"

namespace {

uint32_t crcOfRange(const std::string& path, uint32_t offset, uint32_t length) {
    std::ifstream in(path, std::ios::binary);
    // The end is summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010, where a
    // 32-bit sum would wrap to 0x10.
    return calcStreamCrc32(in, offset, static_cast<uint64_t>(offset) + length);
}

// Resets the current op when a block operation leaves, however it leaves.
struct SOpMark {
    std::atomic<uint8_t>& op;
    SOpMark(std::atomic<uint8_t>& o, uint8_t value) : op(o) { op = value; }
    ~SOpMark() { op = 0; }
};

}  // namespace

void SQuickFileState::readerIn() {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("SQuickFileState::readerIn");
    platform::UniqueLock lock(m_mutex);
    m_readersCv.wait(lock, [this] { return m_writers == 0; });
    ++m_readers;
}

bool SQuickFileState::tryReaderIn() {
    platform::LockGuard lock(m_mutex);
    if (m_writers != 0) return false;
    ++m_readers;
    return true;
}

void SQuickFileState::readerOut() {
    platform::LockGuard lock(m_mutex);
    if (--m_readers == 0 && m_writers > 0) m_writersCv.notify_one();
}

void SQuickFileState::writerIn() {
    TAMRIK_ASSERT_OFF_LOOP_THREAD("SQuickFileState::writerIn");
    platform::UniqueLock lock(m_mutex);
    // Counted before the wait, so readers arriving from now on stay out while those inside drain;
    // m_writing then admits the counted writers one at a time.
    ++m_writers;
    m_writersCv.wait(lock, [this] { return m_readers == 0 && !m_writing; });
    m_writing = true;
}

void SQuickFileState::writerOut() {
    platform::LockGuard lock(m_mutex);
    --m_writers;
    m_writing = false;
    if (m_writers == 0) m_readersCv.notify_all();
    else m_writersCv.notify_one();
}

int64_t SQuickFileState::getFileSize() {
    readerIn();
    const int64_t size = ::getFileSize(m_path);
    m_lastSize.store(size);
    readerOut();
    return size;
}

int64_t SQuickFileState::currentFileSize() {
    // With a writer in or waiting, the answer is the stored size, which is 0 until a first look or
    // write has set it.
    if (!tryReaderIn()) return m_lastSize.load();
    const int64_t size = ::getFileSize(m_path);
    m_lastSize.store(size);
    readerOut();
    return size;
}

void SQuickFileState::readBlock(uint32_t offset, uint32_t length, uint8_t* buffer, uint32_t& crc) {
    readerIn();
    {
        // The inner block ends the mark before readerOut, so its reset to 0 cannot wipe the op of
        // a writer let in next.
        SOpMark mark(m_currentOp, 1);
        readFileBlock(m_path, buffer, length, offset);
        crc = crcOfRange(m_path, offset, length);
    }
    readerOut();
}

void SQuickFileState::readBlock(uint32_t offset, uint32_t length, uint8_t* buffer) {
    readerIn();
    {
        SOpMark mark(m_currentOp, 1);
        readFileBlock(m_path, buffer, length, offset);
    }
    readerOut();
}

uint32_t SQuickFileState::rangeCrc(uint32_t offset, uint32_t length) {
    readerIn();
    uint32_t crc = 0;
    {
        SOpMark mark(m_currentOp, 1);
        crc = crcOfRange(m_path, offset, length);
    }
    readerOut();
    return crc;
}

void SQuickFileState::checkCrc(uint32_t offset, uint32_t length, uint32_t expected) {
    readerIn();
    {
        SOpMark mark(m_currentOp, 2);
        const uint32_t computed = crcOfRange(m_path, offset, length);
        logging::info("{}, crc={}, calcCrc={}", "crcFile", expected, computed);
        m_crcResult = computed == expected ? 1 : 2;
    }
    readerOut();
}

void SQuickFileState::writeBlock(uint32_t offset, uint32_t length, const uint8_t* data) {
    writerIn();
    {
        SOpMark mark(m_currentOp, 5);
        // Counted before the file is touched, so a write that fails halfway still shows as a
        // change.
        m_changes.fetch_add(1);
        writeFileBlock(m_path, data, length, offset);
        m_lastSize.store(::getFileSize(m_path));
    }
    writerOut();
}

void SQuickFileState::removeFile() {
    writerIn();
    {
        SOpMark mark(m_currentOp, 6);
        m_changes.fetch_add(1);
        removeRegularFile(m_path);
        m_lastSize.store(::getFileSize(m_path));
    }
    writerOut();
}

std::string getQuickFilePath(int groupIdx) {
    std::string path = appendPath(CConfigure().getTmpDir(), "videoProcessor/quickFile");
    path = appendPath(path, "ogComplexLayout");
    path = appendPath(path, "og" + std::to_string(groupIdx));
    return appendPath(path, "complexLayout.bin");
}

QuickFileStatePtr CQuickFileStates::find(int groupIdx) const {
    platform::LockGuard lock(m_mutex);
    auto it = m_states.find(groupIdx);
    return it != m_states.end() ? it->second : nullptr;
}

void CQuickFileStates::add(const std::string& path, const SQuickFileState::Info& info) {
    auto state = std::make_shared<SQuickFileState>(path, info);
    platform::LockGuard lock(m_mutex);
    // The group index is the info's second byte, so 0 to 255. The fresh state starts without a CRC
    // result and with a change count of 0.
    m_states[info[1]] = std::move(state);
}

QuickFileStatePtr CQuickFileStates::addIfAbsent(int groupIdx, QuickFileStatePtr state) {
    platform::LockGuard lock(m_mutex);
    // An existing entry stays as it is, so the caller must go on with the returned state, not the
    // one passed in.
    auto [it, added] = m_states.emplace(groupIdx, std::move(state));
    return it->second;
}

void CQuickFileStates::erase(int groupIdx) {
    platform::LockGuard lock(m_mutex);
    m_states.erase(groupIdx);
}
