/*
 * Turns the preview board's state into byte lists of fixed-size records and sends them. Each send
 * function first looks for the board, then calls its build function, which looks it up again
 * because it can also be called alone. An empty build result therefore has two meanings, no board
 * or nothing to list, and the send functions tell them apart by their own check. Three lists leave
 * as a single fragment through sendWholeList; the source list goes through sendFramedUpload.
 */
#include "protocol/PreviewLists.h"

#include <cstring>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "protocol/ArmToHost.h"
#include "util/Wire.h"

namespace {

// Upper bound in bytes for one list, head included. It holds 625 window entries from offset 0, 624
// after the 16-byte head, or 500 source entries.
constexpr size_t kListBuffer = 20000;
constexpr size_t kWindowEntry = 32;
// Also the number of bytes copied straight out of SPreviewSourceEntry, so that struct's layout is
// the wire layout and must cover 40 bytes.
constexpr size_t kPreviewSourceEntry = 40;
constexpr size_t kOutputRecord = 24;
constexpr size_t kInputListHead = 16;

constexpr uint8_t kInputListSubType = 0x20;
constexpr uint8_t kLayerInfoSubType = 1;
constexpr uint8_t kSourceInfoSubType = 6;
constexpr uint8_t kOutputInfoSubType = 13;

CPreviewBoardSimulator* previewBoard(const CDeviceSimulator& tree) {
    return tree.getPreviewBoard(true);
}

// Window entries from offset `at`; the signal field only in the
// signal-ordered list. Entries that do not fit the buffer are left out.
size_t writeWindows(wire::ByteWriter& w, size_t at, const std::vector<SPreviewWindowEntry>& list, bool withSignal) {
    size_t index = 0;
    for (const SPreviewWindowEntry& e : list) {
        // Tests the whole entry before writing any of it, so a full buffer ends the list on an
        // entry boundary.
        if (at + kWindowEntry > kListBuffer) break;
        // Bytes 1-3, 7, 10-13 and 24-31 of an entry are not written and keep the zeros the caller
        // filled the buffer with; so do 14-15 without the signal.
        w.put8(at + 0, static_cast<uint8_t>(index));
        w.put16(at + 4, e.slot);
        w.put8(at + 6, e.boardType);
        w.put8(at + 8, e.videoType);
        w.put8(at + 9, e.videoIdx);
        // Only whether a signal is present goes out, as 1 or 0, not the value itself.
        if (withSignal) w.put16(at + 14, e.signal != 0 ? 1 : 0);
        w.put16(at + 16, e.x);
        w.put16(at + 18, e.y);
        w.put16(at + 20, e.width);
        w.put16(at + 22, e.height);
        at += kWindowEntry;
        ++index;
    }
    return at;
}

// A one-fragment list (the splitter sees the whole list as one entry).
void sendWholeList(IFrameOutput& output, uint8_t subType, const std::vector<uint8_t>& list, size_t entrySize,
                   IProtocolServices& clients) {
    // Passing the list size as the entry size keeps the list whole: three windows count as one
    // entry of 96 bytes. An empty list falls back to entrySize, so the splitter is not given an
    // entry size of zero.
    SUploadChunks chunks = splitUploadChunks(list.data(), list.size(), list.empty() ? entrySize : list.size());
    // The header still gets the real entry size, not the one used for splitting.
    std::vector<FrameWrapperPtr> fragments =
        framingHeader(subType, entrySize, chunks, clients.routeOfCommunicationObject(7));
    chunks.chunks.clear();
    sendToUploadObject(output, fragments, clients);
}

}  // namespace

// Without a board the result is empty; with a board but no windows it is the 16-byte head with a
// count of 0.
std::vector<uint8_t> buildPreviewInputList(const CDeviceSimulator& tree) {
    CPreviewBoardSimulator* board = previewBoard(tree);
    if (board == nullptr) return {};
    std::vector<uint8_t> buffer(kListBuffer, 0);
    wire::ByteWriter w(buffer.data(), buffer.size());
    const std::vector<SPreviewWindowEntry> list = board->getInputList(false);
    const size_t end = writeWindows(w, kInputListHead, list, false);
    // The head is filled after the entries because its count comes from where they ended: three
    // windows end at 112, and (112 - 16) / 32 = 3.
    w.put16(0, board->getSlot());
    w.put8(2, board->getBoardType());
    w.put16(8, kWindowEntry);
    w.put8(10, static_cast<uint8_t>((end - kInputListHead) / kWindowEntry));
    buffer.resize(end);
    return buffer;
}

std::vector<uint8_t> buildPreviewLayerInfo(const CDeviceSimulator& tree) {
    CPreviewBoardSimulator* board = previewBoard(tree);
    if (board == nullptr) return {};
    std::vector<uint8_t> buffer(kListBuffer, 0);
    wire::ByteWriter w(buffer.data(), buffer.size());
    // The entries start at offset 0 with no head, so a board without windows gives an empty list.
    // The writing finishes before the resize cuts off the unused tail.
    buffer.resize(writeWindows(w, 0, board->getInputList(true), true));
    return buffer;
}

std::vector<uint8_t> buildPreviewSourceInfo(const CDeviceSimulator& tree) {
    CPreviewBoardSimulator* board = previewBoard(tree);
    if (board == nullptr) return {};
    std::vector<uint8_t> buffer;
    for (const SPreviewSourceEntry& e : board->getSourceList()) {
        if (buffer.size() + kPreviewSourceEntry > kListBuffer) break;
        uint8_t entry[kPreviewSourceEntry];
        // Copied to a local array first, so the reserved ranges can be cleared without touching
        // the board's entry.
        std::memcpy(entry, &e, kPreviewSourceEntry);
        // Bytes the preview controller reads as reserved go out as zero.
        static const std::pair<size_t, size_t> kZero[] = {{6, 2}, {17, 3}, {21, 1}, {26, 4}, {37, 3}};
        for (const auto& [at, n] : kZero) std::memset(entry + at, 0, n);
        buffer.insert(buffer.end(), entry, entry + kPreviewSourceEntry);
    }
    return buffer;
}

std::vector<uint8_t> buildPreviewOutputInfo(const CDeviceSimulator& tree) {
    CPreviewBoardSimulator* board = previewBoard(tree);
    if (board == nullptr) return {};
    const std::vector<CVideoOutputPortSimulator*> ports = board->getOutputPorts();
    // Only the first output port is described; without one there is no record.
    if (ports.empty() || ports.front() == nullptr) return {};
    const uint64_t d = ports.front()->getDisplayInfo();
    std::vector<uint8_t> buffer(kOutputRecord, 0);
    wire::ByteWriter w(buffer.data(), buffer.size());
    w.put16(0, board->getSlot());
    w.put8(2, board->getBoardType());
    // The display info is packed: bits 0-7, 16-31, 32-39, 40-47 and 48-55 go to offsets 8, 10, 12,
    // 14 and 15, and the remaining bits are not sent. For example 0x0003020107800001 gives 1,
    // 0x0780, 1, 2 and 3.
    w.put8(8, static_cast<uint8_t>(d));
    w.put16(10, static_cast<uint16_t>(d >> 16));
    w.put8(12, static_cast<uint8_t>(d >> 32));
    w.put8(14, static_cast<uint8_t>(d >> 40));
    w.put8(15, static_cast<uint8_t>(d >> 48));
    return buffer;
}

void sendPreviewInputList(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients) {
    if (previewBoard(tree) == nullptr) return;
    sendWholeList(output, kInputListSubType, buildPreviewInputList(tree), kWindowEntry, clients);
}

void sendPreviewLayerInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients) {
    if (previewBoard(tree) == nullptr) return;
    sendWholeList(output, kLayerInfoSubType, buildPreviewLayerInfo(tree), kWindowEntry, clients);
}

void sendPreviewSourceInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients) {
    if (previewBoard(tree) == nullptr) return;
    const std::vector<uint8_t> list = buildPreviewSourceInfo(tree);
    // Given the real 40-byte entry size, so this list is not forced into one fragment.
    sendFramedUpload(output, kSourceInfoSubType, list.data(), list.size(), kPreviewSourceEntry, clients);
}

void sendPreviewOutputInfo(IFrameOutput& output, const CDeviceSimulator& tree, IProtocolServices& clients) {
    if (previewBoard(tree) == nullptr) return;
    const std::vector<uint8_t> record = buildPreviewOutputInfo(tree);
    // A board without an output port sends nothing, whereas the other lists are sent even when
    // empty.
    if (record.empty()) return;
    sendWholeList(output, kOutputInfoSubType, record, kOutputRecord, clients);
}
