/*
 * Works out, for each output group, which part of each layer's input video lands where on the
 * canvas, and packs the result into 0x1A frames. CScalerBuilder handles one group: it emits a
 * fixed run of layer frames and then frames for the pieces the layers are split into, or a simpler
 * pair per layer in bypass mode. For each frame it chooses the video, finds its board, checks the
 * overlap with the canvas, fetches the clip and leaves the geometry to getInputAndOutputInfo.
 * Building also stores the layer count in the group. buildLayerScalerFrames_ex joins these frames
 * with the hot-backup, mosaic and dynamic scaler frames in a fixed order.
 */
#include "fpga/LayerScalerFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "fpga/HotBackupFrames.h"
#include "fpga/ScalerFrames.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/HotBackupPairs.h"

namespace {

// This many layer frames go out for each group whatever its number of layers; unused ones are sent
// without the valid flag.
constexpr int kLayerFrames = 7;
constexpr uint8_t kFlagValid = 0x01;
constexpr uint8_t kFlagHotBackup = 0x02;
constexpr uint8_t kFlagPiece = 0x04;

// True only for a shared area larger than zero. A rectangle ending at x = 100 and one starting
// there give 0 and do not overlap.
bool overlaps(const SRect& a, const SRect& b) {
    return std::min(a.right(), b.right()) - std::max(a.x, b.x) > 0 &&
           std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y) > 0;
}

// Bytes 32-95 of one frame.
struct SScalerRecord {
    // Becomes the valid flag of the frame, independently of filled: a layer whose backup video was
    // not found is filled but not valid.
    bool valid = true;
    bool filled = false;  // bytes 32-95 carry the layer
    uint16_t fpgaSlot = 0;
    uint8_t fpgaBoardType = 0;
    uint8_t videoType = 0;
    uint8_t videoIdx = 0;
    SScalerWindow window;
};

class CScalerBuilder {
public:
    CScalerBuilder(const SScalerModel& model, COutputGroup& group, bool hotBackup, int flagArgument, const char* name)
        : m_group(group),
          m_hot(hotBackup),
          m_flag(flagArgument != 0),
          m_name(name),
          m_model(model),
          m_tree(model.tree) {
        m_groupIdx = group.identity().getGroupIdx();
        m_canvasIdx = group.getActiveCanvasIdx();
        const SOGCanvas canvas = group.ports().getCanvas();
        m_canvas = {0, 0, canvas.width, canvas.height};
        // True for a type 2 group working on its own canvas, and for a type 1 group working on
        // another group's canvas. The window calculation then works with halved input and output
        // coordinates.
        m_isPvw = (m_groupIdx == m_canvasIdx && group.identity().getCanvasType() == 2) ||
                  (m_groupIdx != m_canvasIdx && group.identity().getCanvasType() == 1);
    }

    void build(std::list<FrameWrapperPtr>& out) {
        const auto layers = m_model.groupList.layerList(m_groupIdx, true);
        // Changes the group before any frame is built. Calls for the same group store the count
        // again from the list as it is then.
        m_group.setScalerLayerCount(static_cast<uint8_t>(layers.size()));
        const bool bypass = m_model.device.inBypassMode();
        for (int u = 0; u < kLayerFrames; ++u) {
            SScalerRecord record;
            // Indices past the last layer are sent without layer bytes: with three layers, frames
            // 3 to 6 are empty. A hot-backup run in bypass mode sends all seven this way.
            if (static_cast<size_t>(u) >= layers.size() || (m_hot && bypass)) {
                record = SScalerRecord{};
                record.valid = false;
            } else {
                layerRecord(layers[u], u, true, true, record);
            }
            emit(out, 0, static_cast<uint16_t>(u), (record.valid ? kFlagValid : 0) | hotFlag(), record, false);
        }
        // After the empty layer frames, a hot-backup run has nothing more to send in bypass mode.
        if (m_hot && bypass) return;
        if (bypass) {
            uint8_t counter = 0;
            // In bypass mode layers are not split and their videos are not substituted. Each layer
            // gives two frames, first with its window and then without, and the counter runs on:
            // two layers use 0 to 3. Layers that are not valid also take their two numbers.
            for (size_t i = 0; i < layers.size() && i < kLayerFrames; ++i) {
                SScalerRecord record;
                layerRecord(layers[i], static_cast<int>(i), false, false, record);
                const uint8_t flags = (record.valid ? kFlagValid : 0) | kFlagPiece;
                for (bool zeroWindow : {false, true}) {
                    emit(out, counter, static_cast<uint16_t>(i), flags, record, zeroWindow);
                    logging::info("{}: layerIdx={}, setCnt={}", m_name, i, counter);
                    ++counter;
                }
            }
            return;
        }
        LayerPieceMap pieces;
        getSplitLayers(m_canvas.width, m_canvas.height, layers, pieces);
        // Runs over all pieces of the group and rises only for frames that are emitted, so skipped
        // pieces leave no gap in the numbering.
        uint8_t counter = 0;
        for (const auto& [k, records] : pieces) {
            // The key indexes the layer list, so keys outside it are passed over.
            if (k < 0 || static_cast<size_t>(k) >= layers.size()) continue;
            const SRect layerWin = layerWindow(layers[static_cast<size_t>(k)]);
            // Extension is allowed until a piece of the layer comes back without it, and then
            // stays off for the layer's remaining pieces. The order of the pieces therefore
            // matters. Each layer starts afresh.
            bool canDoExtend = true;
            for (const SOGLayerInfo& piece : records) {
                SScalerRecord record;
                SRect clip, source;
                if (!pieceRecord(piece, k, clip, source, record)) continue;
                SRect inA, outA;
                // Two mappings are needed. This one gives the part of the clip behind the piece's
                // own window, which becomes the input of the window calculation.
                mapLayerArea(inA, outA, clip, layerWindow(piece), layerWin, false);
                const bool extended =
                    getInputAndOutputInfo(&record.window, inA, source, m_canvas, layerWindow(piece), m_isPvw, canDoExtend);
                SRect inB, outB;
                // The second mapping takes the whole canvas instead of the piece, so the four size
                // fields describe the scaling of the layer rather than of the piece. They must be
                // set after getInputAndOutputInfo, which overwrites the complete window.
                mapLayerArea(inB, outB, clip, m_canvas, layerWin, m_isPvw);
                record.window.hSourceSize = static_cast<uint16_t>(inB.width);
                record.window.hTargetSize = static_cast<uint16_t>(outB.width);
                record.window.vSourceSize = static_cast<uint16_t>(inB.height);
                record.window.vTargetSize = static_cast<uint16_t>(outB.height);
                emit(out, counter, static_cast<uint16_t>(k), kFlagValid | kFlagPiece | hotFlag(), record, false);
                logging::info("{}: layerIdx={}, setCnt={}", m_name, k, counter);
                canDoExtend = canDoExtend && extended;
                ++counter;
            }
        }
    }

private:
    uint8_t hotFlag() const { return m_hot ? kFlagHotBackup : 0; }

    // The hot-backup substitution of an input layer's key; false when the
    // video to show could not be found.
    bool substitute(const SOGLayerInfo& layer, int listIndex, SVideoId& key, bool logFailures) {
        // Only video layers can have a backup. Others keep their key and count as successful.
        if (layer.sourceType != EOGLayerSourceType_Video) return true;
        // Six keys per group, with list index 1 as the group's first: group 2 at index 3 gives 2 *
        // 6 + 3 - 1 = 14.
        const uint8_t layerKey = static_cast<uint8_t>(m_groupIdx * 6 + listIndex - 1);
        if (!m_hot) {
            // In a normal run the lookup may change the key, but its result is ignored, so the
            // layer is shown either way.
            if (m_flag) GetHotBackupActualLayerVideoInfo(m_model.device, m_model.layerBackups, layerKey, key, 1);
            return true;
        }
        // In a hot-backup run the result counts: without a video from the lookup, the caller
        // treats the layer as having no backup.
        if (m_flag) return GetHotBackupActualLayerVideoInfo(m_model.device, m_model.layerBackups, layerKey, key, 0);
        // Without the flag the backup comes from the configured pairs: the layer's video must have
        // hot backup enabled and a partner must be found. On failure the key stays as it was, and
        // layerRecord relies on this to go on with the layer's own video.
        if (!findHotBackupEnable(m_model.device, key)) {
            if (logFailures) logging::error("cur video noValid HotBackup");
            return false;
        }
        SVideoId partner;
        if (!findHotBackupVideoInfo(m_model.device, key, partner)) {
            if (logFailures) logging::error("{}/{} findHotBackupVideoInfo fail ", m_name, 8681);
            return false;
        }
        key = partner;
        return true;
    }

    // Clip and source frame of a layer; false when its video cannot be found.
    bool clipOf(const SOGLayerInfo& layer, int listIndex, const SVideoId& key, const CInputBoardSimulator& board,
                bool withPort, bool logClip, SRect& clip, SRect& source) {
        // A background image has no clip block or port, so the whole canvas serves as both clip
        // and source.
        if (layer.sourceType == EOGLayerSourceType_BackgroundImage) {
            clip = m_canvas;
            source = m_canvas;
            return true;
        }
        SVideoClipBlock block;
        const bool found =
            m_model.groupList.videoClipBlock(m_tree, m_groupIdx, static_cast<uint8_t>(listIndex - 1), key, block);
        if (logClip)
            logging::info("{}: layerIdx={}, getLayerVibVideoClipInfoToFpga={}, layerValid={}, clipId={}, ipcId={}, "
                         "ipcConfigId={}",
                         m_name, listIndex, found, found, layer.clipId, +layer.ipcId, +layer.ipcConfigId);
        if (!found) return false;
        clip = {block.x, block.y, block.width, block.height};
        // An empty source keeps getInputAndOutputInfo from widening the input window. It stays
        // empty when no port is asked for, when the port has no source, or when bit 0 of the
        // signal flags is clear.
        source = {0, 0, 0, 0};
        if (!withPort) return true;
        const CInputPortSimulator* port = board.getInputPort(key.videoIdx);
        if (port == nullptr) return false;
        if (const CVideoSource* video = port->getVideoSource()) {
            const SVideoSignalInfo signal = video->getSignalInfo();
            if ((signal.flags & 1) != 0) source = {0, 0, signal.width, signal.height};
        }
        return true;
    }

    void warnOutside(int index, const SOGLayerInfo& layer, const SVideoId& key, const SRect& window) const {
        logging::warn("{}: layer={} not in opBoard, sourceType={}, slot={}, boardType={}", m_name, index,
                     layer.sourceType, +key.boardSlot, key.boardType);
        logging::warn("{}: op.w={}, op.h={}, layer.x={}, layer.y={}, layer.w={}, layer.h={}", m_name, m_canvas.width,
                     m_canvas.height, window.x, window.y, window.width, window.height);
    }

    // A layer frame's record (step through validity, then the window).
    void layerRecord(const SOGLayerInfo& layer, int u, bool withSubstitution, bool withPort, SScalerRecord& record) {
        record = SScalerRecord{};
        SVideoId key = layer.videoId();
        bool valid = true;
        // The failure is remembered instead of returning, so the frame can still carry the layer's
        // own board and window, only without the valid flag.
        if (withSubstitution && !substitute(layer, u, key, true)) valid = false;
        const SRect window = layerWindow(layer);
        const CInputBoardSimulator* board = inputBoard(key);
        SRect clip, source;
        // Bit 0x08 of the layer flags must be set and the board must be present; otherwise the
        // frame goes out without layer bytes.
        if ((layer.flag & 0x08) == 0 || board == nullptr) {
            record.valid = false;
            return;
        }
        if (!overlaps(window, m_canvas)) {
            warnOutside(u, layer, key, window);
            record.valid = false;
            return;
        }
        if (!clipOf(layer, u, key, *board, withPort, withPort, clip, source)) {
            record.valid = false;
            return;
        }
        fill(record, *board, key);
        // Extension is off for layer frames, so they carry the plain window. The result only
        // reports an extension and is not needed here.
        getInputAndOutputInfo(&record.window, clip, source, m_canvas, window, m_isPvw, false);
        record.valid = valid;
        logging::info("{}: layerIdx={}, layerValid={}", m_name, u, valid);
    }

    bool pieceRecord(const SOGLayerInfo& piece, int k, SRect& clip, SRect& source, SScalerRecord& record) {
        record = SScalerRecord{};
        SVideoId key = piece.videoId();
        // Stricter than layerRecord: a piece without a backup video gives no frame at all. On
        // success the window is still at its defaults, and build fills it.
        if (!substitute(piece, k, key, false)) return false;
        if ((piece.flag & 0x08) == 0) return false;
        const CInputBoardSimulator* board = inputBoard(key);
        if (board == nullptr) return false;
        if (!overlaps(layerWindow(piece), m_canvas)) {
            warnOutside(k, piece, key, layerWindow(piece));
            return false;
        }
        if (!clipOf(piece, k, key, *board, true, false, clip, source)) return false;
        fill(record, *board, key);
        return true;
    }

    // The valid board of a video in the handed model's tree, or null.
    const CInputBoardSimulator* inputBoard(const SVideoId& key) const {
        return m_tree.getInputBoardSimulator(key.boardSlot, key.boardType, true);
    }

    void fill(SScalerRecord& record, const CInputBoardSimulator& board, const SVideoId& key) const {
        record.fpgaSlot = board.getFpgaSlot();
        record.fpgaBoardType = board.getFpgaBoardType();
        record.videoType = key.videoType;
        record.videoIdx = key.videoIdx;
        record.filled = true;
        logging::info("{}: slot={:x} bType={:x} vType={:x} vIdx={:x}", m_name, record.fpgaSlot, record.fpgaBoardType,
                     record.videoType, record.videoIdx);
    }

    void emit(std::list<FrameWrapperPtr>& out, uint8_t counter, uint16_t listIndex, uint8_t flags,
              const SScalerRecord& record, bool zeroWindow) const {
        CFpgaFrameBuilder b(0x1A);
        // Addressed by the active canvas, while the layers were read by group index.
        b.group(m_canvasIdx);
        wire::ByteWriter& w = b.w();
        w.put8(18, counter);
        w.put16(20, listIndex);
        w.put8(22, flags);
        w.put8(23, 1);
        // A frame without a valid layer carries no layer bytes, except the
        // hot-backup frames whose source is present.
        if (record.filled) {
            w.put16(32, record.fpgaSlot);
            w.put8(34, record.fpgaBoardType);
            w.put8(36, record.videoType);
            w.put8(37, record.videoIdx);
            // The struct is copied byte for byte, so the layout of SScalerWindow is the frame
            // layout from byte 40 on; reordering its fields would change the frame. With
            // zeroWindow these bytes are not written, but the board and video bytes are.
            if (!zeroWindow) w.putBytes(40, &record.window, sizeof(record.window));
        }
        b.appendTo(out, 96, m_name);
    }

    COutputGroup& m_group;
    bool m_hot;
    bool m_flag;
    const char* m_name;
    // A reference, so the model must outlive the builder. buildAll uses each builder only as a
    // temporary.
    const SScalerModel& m_model;
    const CDeviceSimulator& m_tree;
    uint8_t m_groupIdx = 0;
    uint8_t m_canvasIdx = 0;
    SRect m_canvas;
    bool m_isPvw = false;
};

std::list<FrameWrapperPtr> buildAll(const SScalerModel& model, const std::vector<COutputGroup*>& groups,
                                    bool hot, int flag, const char* name) {
    std::list<FrameWrapperPtr> out;
    for (COutputGroup* group : groups) {
        if (group != nullptr) CScalerBuilder(model, *group, hot, flag, name).build(out);
    }
    return out;
}

}  // namespace

// Computes the input and output rectangles of a layer. The result says whether the input was
// widened for the filter, not whether the call succeeded: a plain window also gives false. If
// window is null or the layer misses the canvas, nothing is written and the caller's window keeps
// its former content.
bool getInputAndOutputInfo(SScalerWindow* window, const SRect& clip, const SRect& source, const SRect& canvas,
                           const SRect& layer, bool isPvw, bool canDoExtend) {
    logging::info("--------------------{}: isPvw={}, canDoExtend={}----------------------", "getInputAndOutputInfo",
                 isPvw, canDoExtend);
    if (window == nullptr) return false;
    const int32_t oL = std::max(canvas.x, layer.x);
    const int32_t oT = std::max(canvas.y, layer.y);
    const int32_t oR = std::min(canvas.right(), layer.right());
    const int32_t oB = std::min(canvas.bottom(), layer.bottom());
    const int32_t outW = oR - oL;
    const int32_t outH = oB - oT;
    if (outW <= 0 || outH <= 0) return false;
    // How much of the layer is cut off at the left and top of the canvas. The same share of the
    // clip has to be skipped.
    const int32_t dx = oL - layer.x;
    const int32_t dy = oT - layer.y;
    int32_t x0, x1, y0, y1, inX, inY;
    if (!isPvw) {
        const float sx = static_cast<float>(clip.width) / static_cast<float>(layer.width);
        const float sy = static_cast<float>(clip.height) / static_cast<float>(layer.height);
        x0 = static_cast<int32_t>(sx * static_cast<float>(dx));
        y0 = static_cast<int32_t>(sy * static_cast<float>(dy));
        // The last input column, inclusive, rounded to nearest and kept inside the clip. With a
        // clip 2000 wide, a layer 1000 wide at x = -100 and a canvas 800 wide, the scale is 2 and
        // dx is 100. That gives x0 = 200 and x1 = 1600 + 200 - 1 = 1799, so 1600 input columns.
        x1 = std::min(std::max(clip.width - 1, 0),
                      static_cast<int32_t>(static_cast<double>(sx * static_cast<float>(outW)) + 0.5 + x0 - 1));
        y1 = std::min(std::max(clip.height - 1, 0),
                      static_cast<int32_t>(static_cast<double>(sy * static_cast<float>(outH)) + 0.5 + y0 - 1));
        inX = clip.x + x0;
        inY = clip.y + y0;
    } else {
        // The clip is halved before scaling, and the last column comes from the last output pixel,
        // hence the - 1. A 1920 clip on a 960 layer that is fully visible gives scale 1 and
        // columns 0 to 959.
        const float sx = static_cast<float>(clip.width / 2) / static_cast<float>(layer.width);
        const float sy = static_cast<float>(clip.height / 2) / static_cast<float>(layer.height);
        x0 = static_cast<int32_t>(sx * static_cast<float>(dx));
        x1 = static_cast<int32_t>(sx * static_cast<float>(dx + outW - 1));
        y0 = static_cast<int32_t>(sy * static_cast<float>(dy));
        y1 = static_cast<int32_t>(sy * static_cast<float>(dy + outH - 1));
        inX = clip.x / 2 + x0;
        inY = clip.y / 2 + y0;
    }
    const uint16_t inW = static_cast<uint16_t>(x1 - x0 + 1);
    const uint16_t inH = static_cast<uint16_t>(y1 - y0 + 1);
    uint16_t left = static_cast<uint16_t>(inX);
    uint16_t top = static_cast<uint16_t>(inY);
    uint16_t right = static_cast<uint16_t>(inX + inW - 1);
    uint16_t bottom = static_cast<uint16_t>(inY + inH - 1);

    SScalerWindow w;
    bool extended = false;
    if (!isPvw && canDoExtend && layer.width > 0 && layer.height > 0) {
        const uint32_t cw = static_cast<uint32_t>(clip.width);
        const uint32_t ch = static_cast<uint32_t>(clip.height);
        const uint32_t lw = static_cast<uint32_t>(layer.width);
        const uint32_t lh = static_cast<uint32_t>(layer.height);
        // The number of filter taps: 4 when enlarging or at equal size, more when shrinking, up to
        // 16 across and 8 down. A clip 1920 wide shown at 960 gives 4 * 1920 / 960 = 8.
        const uint32_t hTaps = layer.width > clip.width ? 4 : std::min<uint32_t>(4 * cw / lw, 16);
        const uint32_t vTaps = layer.height > clip.height ? 4 : std::min<uint32_t>(4 * ch / lh, 8);
        const bool sameSize = clip.width == layer.width && clip.height == layer.height;
        const int32_t vExt = static_cast<int32_t>((vTaps - 1) / 2);
        // Rounded up to a multiple of 8. For tap counts from 4 to 16 the first part is 1 to 7, so
        // the result is 8. The vertical extension above is not rounded and lies between 1 and 3.
        const int32_t hExt = static_cast<int32_t>(((hTaps - 1) / 2 + 7) & ~7u);
        // Both axes are extended together or not at all. The picture must really be scaled, the
        // source size must be known, and there must be room to the left and above, or the
        // subtractions below would go under zero.
        if (!sameSize && inY >= vExt && inX >= hExt && source.width != 0 && source.height != 0) {
            left = static_cast<uint16_t>(inX - hExt);
            top = static_cast<uint16_t>(inY - vExt);
            w.hExtended = 1;
            w.vExtended = 1;
            if (inX + inW < source.width) {
                // Moves the right edge outwards by half the taps, but not past the last source
                // column. With a 1920 source, right at 1917 and 8 taps, only 2 columns are left,
                // so it becomes 1919. The bottom edge follows the same rule.
                right = (source.width - 1 - right > static_cast<int32_t>(hTaps / 2))
                            ? static_cast<uint16_t>(right + hTaps / 2)
                            : static_cast<uint16_t>(source.width - 1);
            }
            if (inY + inH < source.height) {
                bottom = (source.height - 1 - bottom > static_cast<int32_t>(vTaps / 2))
                             ? static_cast<uint16_t>(bottom + vTaps / 2)
                             : static_cast<uint16_t>(source.height - 1);
            }
            // Where the visible part starts in the clip, as a fraction over the layer width, so
            // that the part lost to whole pixels can be passed on. With dx = 100, a clip of 1000
            // and a layer of 1500, p is 100000: the position error is 1000, the phase 6400000 /
            // 1500 = 4266 in 64ths of a pixel, and its remainder 1000.
            const int32_t p = dx * clip.width;
            w.hPosError = static_cast<uint16_t>(p % layer.width);
            w.hPhaseOffset = static_cast<uint16_t>((64 * p) / layer.width);
            w.hPhaseError = static_cast<uint16_t>((64 * p) % layer.width);
            const int32_t q = dy * clip.height;
            w.vPosError = static_cast<uint16_t>(q % layer.height);
            w.vPhaseOffset = static_cast<uint16_t>((64 * q) / layer.height);
            w.vPhaseError = static_cast<uint16_t>((64 * q) % layer.height);
            logging::info("hPosError={}, hPhaseOffset={}, hPhaseError={}", +w.hPosError, +w.hPhaseOffset, +w.hPhaseError);
            logging::info("vPosError={}, vPhaseOffset={}, vPhaseError={}", +w.vPosError, +w.vPhaseOffset, +w.vPhaseError);
            extended = true;
        }
    }
    w.inX = left;
    w.inY = top;
    // Both edges are inclusive, hence the + 1. An extension done above is included in these sizes.
    w.inWidth = static_cast<uint16_t>(right - left + 1);
    w.inHeight = static_cast<uint16_t>(bottom - top + 1);
    if (isPvw) {
        w.outX = static_cast<uint16_t>(oL / 2);
        w.outY = static_cast<uint16_t>(oT / 2);
        // Each edge is halved before subtracting, so neighbouring windows still meet after
        // rounding: 3 to 8 gives start 1 and width 4 - 1 = 3, and a window starting at 8 begins at
        // 4.
        w.outWidth = static_cast<uint16_t>(oR / 2 - oL / 2);
        w.outHeight = static_cast<uint16_t>(oB / 2 - oT / 2);
    } else {
        w.outX = static_cast<uint16_t>(oL);
        w.outY = static_cast<uint16_t>(oT);
        w.outWidth = static_cast<uint16_t>(outW);
        w.outHeight = static_cast<uint16_t>(outH);
    }
    w.scaling = (w.inWidth != w.outWidth || w.inHeight != w.outHeight) ? 1 : 0;
    // The source sizes are taken before the extension, so the scaling ratio is not changed by the
    // extra filter pixels.
    w.hSourceSize = inW;
    w.vSourceSize = inH;
    w.hTargetSize = w.outWidth;
    w.vTargetSize = w.outHeight;
    logging::info("inputArea.x={}, inputArea.y={}, inputArea.w={}, inputArea.h={}", +w.inX, +w.inY, +w.inWidth,
                 +w.inHeight);
    logging::info("outputArea.x={}, outputArea.y={}, outputArea.w={}, outputArea.h={}", +w.outX, +w.outY, +w.outWidth,
                 +w.outHeight);
    *window = w;
    return extended;
}

// With a non-zero last argument the layer backup lookup may replace a layer's video; with 0 the
// layers keep their own.
std::list<FrameWrapperPtr> buildScalerParam_ex(const SScalerModel& model,
                                             const std::vector<COutputGroup*>& groups, int useHotBackupVideo) {
    return buildAll(model, groups, false, useHotBackupVideo, "setScalerParam_ex");
}

// With a non-zero last argument the backup video comes from the layer backup lookup; with 0 it is
// the partner in the configured pairs.
std::list<FrameWrapperPtr> buildHotBackupScalerParam_ex(const SScalerModel& model,
                                                      const std::vector<COutputGroup*>& groups, int useLayerBackupMap) {
    return buildAll(model, groups, true, useLayerBackupMap, "setHotBackupScalerParam_ex");
}

std::list<FrameWrapperPtr> buildLayerScalerFrames_ex(const SScalerModel& model,
                                                   const std::vector<COutputGroup*>& groups) {
    std::list<FrameWrapperPtr> out;
    // Moves the nodes of each part to the end of the list, so the calls below fix the order of the
    // frames.
    const auto add = [&out](std::list<FrameWrapperPtr> part) { out.splice(out.end(), part); };
    add(buildInputVideoHotBackup_ex(model.tree, model.device, groups));
    // The hot-backup frames come before those of the normal layers. Passing 0 to both static
    // builders makes the backup run use the pair partners and the normal run the layers' own
    // videos.
    add(buildHotBackupDynamicScalerParam_ex(model, groups, 0));
    add(buildHotBackupScalerParam_ex(model, groups, 0));
    add(buildInputVideoSplice_ex(model.tree, model.groupList, groups));
    add(buildScalerParam_ex(model, groups, 0));
    add(buildDynamicScalerParam_ex(model, groups, false));
    return out;
}
