// The preview board's output ports, sources and layers, and the image
// library's ids, records and thumbnail file names. The thumbnail data code
// writes no block: it starts the job that answers the host itself.

#include <algorithm>
#include <array>
#include <memory>

#include "platform/Log.h"

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/BasicData.h"
#include "model/state/ProtocolModelView.h"
#include "protocol/ProtocolServices.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "protocol/datablocks/BlockWriter.h"

namespace {

constexpr uint32_t kPreviewPortEntry = 72;
constexpr uint32_t kSourceHead = 44;
constexpr uint32_t kImageSourceEntry = 56;
constexpr uint32_t kPreviewLayerEntry = 72;
constexpr uint32_t kImageIdEntry = 8;
constexpr uint32_t kImageInfoEntry = 104;
// The thumbnail directory path occupies the last 128 bytes of this head: 32 + 128 = 160.
constexpr uint32_t kThumbnailHead = 160;
// An id field of 8 bytes and three file names of 64 bytes: 8 + 3 * 64 = 200.
constexpr uint32_t kThumbnailEntry = 200;
constexpr uint32_t kFileNameField = 64;

// Writes one entry per output port of the requested preview boards, with the board's slot and type
// repeated in each. The switches in the header come from the board the device tree returns, which
// need not be one of those requested.
uint32_t buildPreviewBoardSignalInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_PreviewBoardSignalInfo, kPreviewPortEntry);
    if (const CPreviewBoardSimulator* valid = request.model().tree().getPreviewBoard(true)) {
        // Echo is bit 0 and web play bit 1, so both on gives 3. Without such a board this byte is
        // not written.
        w.put8(14, static_cast<uint8_t>((valid->getEchoEnable() & 1) | ((valid->getWebPlayEnable() & 1) << 1)));
    }
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    for (CBaseBoard* b : request.getPreviewBoards()) {
        auto* board = dynamic_cast<CPreviewBoardSimulator*>(b);
        // The cast gives null for a null pointer as well as for a board of another type, so both
        // are passed over here.
        if (board == nullptr) continue;
        const std::vector<CVideoOutputPortSimulator*> ports = board->getOutputPorts();
        // Tested for all ports of a board at once, so a board is never cut in the middle; the
        // first that does not fit ends the block.
        if (!w.fits(offset, kPreviewPortEntry * ports.size())) break;
        for (const CVideoOutputPortSimulator* port : ports) {
            if (port == nullptr) continue;
            w.put16(offset, board->getSlot());
            w.put8(offset + 2, board->getBoardType());
            w.put8(offset + 4, port->getPortType());
            w.put8(offset + 5, port->getPortIndex());
            w.put8(offset + 6, static_cast<uint8_t>(port->getSignalInfo()));
            // Six fields packed into 64 bits. They are one byte wide, except bits 16 to 31, which
            // go out together as a 16-bit value at 56. The top byte is not sent.
            const uint64_t display = port->getDisplayInfo();
            w.put8(offset + 52, static_cast<uint8_t>(display));
            w.put8(offset + 54, static_cast<uint8_t>(display >> 8));
            w.put16(offset + 56, static_cast<uint16_t>(display >> 16));
            w.put8(offset + 58, static_cast<uint8_t>(display >> 32));
            w.put8(offset + 60, static_cast<uint8_t>(display >> 40));
            w.put8(offset + 61, static_cast<uint8_t>(display >> 48));
            // Sent with bits 8 to 15 ahead of the low byte: 0x030201 puts 2 at 62, 1 at 63 and 3
            // at 64.
            const uint32_t preset = port->getPreviewPresetInfo();
            w.put8(offset + 62, static_cast<uint8_t>(preset >> 8));
            w.put8(offset + 63, static_cast<uint8_t>(preset));
            w.put16(offset + 64, static_cast<uint8_t>(preset >> 16));
            offset += kPreviewPortEntry;
        }
        count += static_cast<uint32_t>(ports.size());
    }
    return w.finish(offset, static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF)));
}

// The short head hosts get without a board or room: magic, code, entry size
// and 1, with the length field left 0.
uint32_t buildPreviewBoardSourceInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kSourceHead)) return 0;
    w.put32(0, kDataBlockMagic);
    w.put16(4, DB_PreviewBoardSourceInfo);
    w.put32(8, kImageSourceEntry);
    w.put16(12, 1);
    CPreviewBoardSimulator* board = request.model().tree().getPreviewBoard(true);
    // The head is already complete at this point, so a missing board still gives the host an
    // answer of 44 bytes.
    if (board == nullptr) return kSourceHead;
    const std::vector<SPreviewSourceEntry> sources = board->getSourceList();
    // The list goes out whole or not at all. The test asks for more than is used: 10 sources need
    // a capacity of 648, while the block ends at 44 + 560 = 604.
    if (w.capacity() < 88 + kImageSourceEntry * sources.size() || sources.size() > 0xFFFF) return kSourceHead;
    w.put16(32, board->getSlot());
    w.put8(34, board->getBoardType());
    w.put16(38, static_cast<uint16_t>(sources.size()));
    uint32_t offset = kSourceHead;
    for (const SPreviewSourceEntry& source : sources) {
        // The source is read as raw bytes at fixed offsets, so the member order and padding of
        // SPreviewSourceEntry are part of this mapping.
        const auto* r = reinterpret_cast<const uint8_t*>(&source);
        w.putBytes(offset + 6, r, 6);
        w.putBytes(offset + 24, r + 8, 8);
        w.put8(offset + 32, r[16]);
        w.put8(offset + 36, r[20]);
        w.putBytes(offset + 38, r + 22, 4);
        w.put8(offset + 46, r[30]);
        w.putBytes(offset + 47, r + 31, 6);
        offset += kImageSourceEntry;
    }
    // Reached only with the full list written, so a length other than 0 tells it apart from the
    // short head.
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

// Has the same all-or-nothing rule as the source list, but the board's slot, type and layer count
// are filled in before the room is tested.
uint32_t buildPreviewBoardLayerInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.put32(0, kDataBlockMagic);
    w.put16(4, DB_PreviewBoardLayerInfo);
    w.put32(8, kPreviewLayerEntry);
    CPreviewBoardSimulator* board = request.model().tree().getPreviewBoard(true);
    if (board == nullptr) return kDataBlockHeaderLen;
    w.put16(12, board->getSlot());
    w.put8(14, board->getBoardType());
    const std::vector<SPreviewWindowEntry> layers = board->getLayerList();
    // Written ahead of the capacity check, so a host that gets only the header can still see how
    // many layers there are.
    w.put16(18, static_cast<uint16_t>(std::min<size_t>(layers.size(), 0xFFFF)));
    if (w.capacity() < 64 + kPreviewLayerEntry * layers.size()) return kDataBlockHeaderLen;
    uint32_t offset = kDataBlockHeaderLen;
    for (size_t k = 0; k < layers.size(); ++k) {
        const auto* r = reinterpret_cast<const uint8_t*>(&layers[k]);
        w.put16(offset, static_cast<uint8_t>(k));
        w.putBytes(offset + 6, r, 2);
        w.putBytes(offset + 8, r + 2, 4);
        w.putBytes(offset + 24, r + 8, 8);
        offset += kPreviewLayerEntry;
    }
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

const SImageLibInfo& imageLibrary(const CBlockRequest& request) {
    return request.model().device().getImageLibInfo();
}

uint32_t buildImageLibImageNumBlock(CBlockWriter& w, const CBlockRequest& request) {
    // Asks for room for one id as well, so a buffer that holds just the header gives 0 even for an
    // empty library. The image info block answers with its bare header in that case.
    if (!w.fits(0, kDataBlockHeaderLen + kImageIdEntry)) return 0;
    w.header(DB_ImageLibImageNum, kImageIdEntry);
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    for (int32_t id : imageLibrary(request).getImageIdList()) {
        if (!w.fits(offset, kImageIdEntry)) break;
        // The id sits in the second half of its 8-byte entry; the first four bytes are not
        // written.
        w.put32(offset + 4, static_cast<uint32_t>(id));
        offset += kImageIdEntry;
        ++count;
    }
    w.put32(12, count);
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

uint32_t buildImageLibImageInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    if (!w.fits(0, kDataBlockHeaderLen)) return 0;
    w.header(DB_ImageLibImageInfo, kImageInfoEntry);
    // Set early so that the return just below leaves a block with a correct length. The end of the
    // function replaces it once records have been added.
    w.put16(6, kDataBlockHeaderLen);
    // Without room for one record the block is its header alone.
    if (!w.fits(0, kDataBlockHeaderLen + kImageInfoEntry)) return kDataBlockHeaderLen;
    uint32_t offset = kDataBlockHeaderLen;
    uint32_t count = 0;
    for (const SImageLibImageInfo& info : request.getImageLibImageInfos()) {
        if (!w.fits(offset, kImageInfoEntry)) break;
        w.put32(offset + 4, static_cast<uint32_t>(info.imageId));
        w.put8(offset + 8, info.imageType);
        w.put8(offset + 9, info.used);
        w.put16(offset + 12, info.width);
        w.put16(offset + 14, info.height);
        w.put32(offset + 16, info.size);
        w.put8(offset + 24, info.bitDepth);
        w.put8(offset + 25, info.colorSpace);
        w.put8(offset + 26, info.colorGamut);
        // The remarks have 32 bytes before the show name at 72, and the name has 32 up to the end
        // of the entry at 104. A larger array in SImageLibImageInfo would run into its neighbour.
        w.putBytes(offset + 40, info.remarks, sizeof(info.remarks));
        w.putBytes(offset + 72, info.imageShowName, sizeof(info.imageShowName));
        offset += kImageInfoEntry;
        ++count;
    }
    w.put32(12, count);
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

uint32_t buildImageLibImageThumbnailInfoBlock(CBlockWriter& w, const CBlockRequest& request) {
    const SImageLibInfo& library = imageLibrary(request);
    const std::string directory = library.getThumbnailDirPath();
    // No directory path means no block at all, and so does a buffer without room for the head and
    // one entry.
    if (directory.empty() || !w.fits(0, kThumbnailHead + kThumbnailEntry)) return 0;
    w.header(DB_ImageLibImageThumbnailInfo, kThumbnailEntry);
    w.putText(32, directory.c_str(), 128);
    uint32_t offset = kThumbnailHead;
    uint32_t count = 0;
    for (uint32_t id : request.getImageLibImageThumbnailIds()) {
        if (!w.fits(offset, kThumbnailEntry)) break;
        w.put32(offset, id);
        // The three names of an image lie at bytes 8, 72 and 136 of its entry, and the last field
        // ends exactly at 200.
        for (uint8_t kind = 0; kind < 3; ++kind) {
            const std::string name = library.getImageFileName(static_cast<int32_t>(id), kind);
            w.putText(offset + 8 + kFileNameField * kind, name.c_str(), kFileNameField);
        }
        offset += kThumbnailEntry;
        ++count;
    }
    w.put32(12, count);
    w.put16(6, static_cast<uint16_t>(offset));
    return offset;
}

// Starts the thumbnail read; the job answers the host, so no block here.
uint32_t buildImageLibImageThumbnailDataBlock(CBlockWriter&, const CBlockRequest& request) {
    // The read marks the image in use until the job has read it.
    IProtocolModelView& model = request.model();
    // While an import runs the request is dropped before anything is marked, and no read is
    // started.
    if (model.imageImportRunning()) return 0;
    const std::vector<uint8_t> bytes = request.getImageLibThumbnailRequest();
    // Starts as zeros and takes at most 12 bytes, so a short request gives 0 for the missing bytes
    // and a longer one is cut. The image id is then put together low byte first: 42, 1, 0, 0 in
    // bytes 8 to 11 means image 298.
    std::array<uint8_t, 12> selector{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), selector.size()), selector.begin());
    // The image the request names (request bytes 8-11).
    const auto imageId =
        static_cast<int32_t>(static_cast<uint32_t>(selector[8]) | (static_cast<uint32_t>(selector[9]) << 8) |
                             (static_cast<uint32_t>(selector[10]) << 16) | (static_cast<uint32_t>(selector[11]) << 24));
    // Marked before the read is queued. If it were done afterwards, a quick job could finish first
    // and the mark would then stay set with no one left to clear it.
    model.setImageInUse(true, imageId);
    if (!request.protocol().readImageLibThumbnail(selector, request.reply())) {
        // Nobody will read it: never leave the library locked.
        logging::error("image library thumbnail read for image {} not queued", static_cast<uint32_t>(imageId));
        // Must use the same id as the mark above. It runs only when queueing failed; otherwise the
        // mark has to stay until the job is done with the image.
        model.setImageInUse(false, imageId);
    }
    return 0;
}

}  // namespace

// Ties each block code to its builder. The table has static storage, so callers may keep the span,
// and a builder not listed here cannot be reached from outside.
std::span<const SBlockBuilderEntry> previewImageBlockBuilders() {
    static constexpr SBlockBuilderEntry kTable[] = {
        {DB_PreviewBoardSignalInfo, buildPreviewBoardSignalInfoBlock},
        {DB_PreviewBoardLayerInfo, buildPreviewBoardLayerInfoBlock},
        {DB_ImageLibImageNum, buildImageLibImageNumBlock},
        {DB_ImageLibImageInfo, buildImageLibImageInfoBlock},
        {DB_ImageLibImageThumbnailData, buildImageLibImageThumbnailDataBlock},
        {DB_ImageLibImageThumbnailInfo, buildImageLibImageThumbnailInfoBlock},
        {DB_PreviewBoardSourceInfo, buildPreviewBoardSourceInfoBlock},
    };
    return kTable;
}
