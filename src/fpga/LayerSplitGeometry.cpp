/*
 * Works out which rectangles of a stack of layer windows stay visible and which part of a source
 * each window shows. getSplitLayers walks from the last layer to the first, has getOverlay reduce
 * the windows already passed to one hidden rectangle, removes it with subtractRect and cuts each
 * remaining piece in two. mapLayerArea is a separate step that scales the shared part of a window
 * and a layer back into the source clip, one axis at a time through mapAxis. No state is kept
 * between calls.
 */
#include "fpga/LayerSplitGeometry.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

bool inside(const SRect& a, const SRect& b) {
    return a.x >= b.x && a.y >= b.y && a.right() <= b.right() && a.bottom() <= b.bottom();
}

// Truncates toward zero; values outside 32 bits (hostile sizes) saturate
// instead of being undefined.
int32_t truncToInt(float v) {
    // NaN is the one value that differs from itself. It has to be caught first because both range
    // checks below are false for it and the cast would be undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// One axis of mapLayerArea; false when window and layer do not overlap.
struct AxisMap {
    int32_t inStart = 0, inSize = 0, outStart = 0, outSize = 0;
};

bool mapAxis(AxisMap& m, int32_t clipStart, int32_t clipSize, int32_t winStart, int32_t winSize, int32_t layStart,
             int32_t laySize, bool half) {
    const int32_t l = std::max(winStart, layStart);
    const int32_t e = std::min(winStart + winSize, layStart + laySize);
    // A layer of zero size ends where it starts, so it leaves here and the divisions by laySize
    // below never see 0.
    if (e <= l) return false;
    const int32_t t = l - layStart;
    const int32_t s = e - l;
    if (!half) {
        const float scale = static_cast<float>(clipSize) / static_cast<float>(laySize);
        const int32_t w = truncToInt(scale * static_cast<float>(t));
        // last is inclusive, hence the - 1 here and the + 1 below. Clip 0..1920 on a layer 0..960
        // with a window 480..960 gives scale 2, w = 960, last = 1919, so input 960 wide from 960
        // and output 480 wide from 480.
        const int32_t last = truncToInt(scale * static_cast<float>(s) + static_cast<float>(w) - 1.0f);
        m = {clipStart + w, last - w + 1, l, s};
    } else {
        const int32_t c2 = clipSize / 2;
        const int32_t p2 = clipStart / 2;
        const float scale = static_cast<float>(c2) / static_cast<float>(laySize);
        const int32_t w = truncToInt(scale * static_cast<float>(t));
        const int32_t last = truncToInt(scale * static_cast<float>(t + s - 1));
        // The output size is the difference of the halved edges, not s / 2, so neighbouring
        // windows still meet. Edges 1 and 4 give start 0 and size 2, and a neighbour starting at 4
        // begins at 2.
        m = {p2 + w, last - w + 1, l / 2, e / 2 - l / 2};
    }
    return true;
}

}  // namespace

SRect mergeRects(const SRect& a, const SRect& b) {
    const int32_t l = std::max(a.x, b.x);
    const int32_t t = std::max(a.y, b.y);
    const int32_t r = std::min(a.right(), b.right());
    const int32_t bt = std::min(a.bottom(), b.bottom());
    const int32_t iw = r - l;
    const int32_t ih = bt - t;
    const SRect& larger = a.area() > b.area() ? a : b;
    // Only a negative overlap counts as apart. Rectangles that just touch have iw or ih 0 and go
    // on, so {0,0,100,50} and {100,0,100,50} merge into {0,0,200,50}.
    if (iw < 0 || ih < 0) return larger;
    if (inside(a, b)) return b;
    if (inside(b, a)) return a;
    // wide spans both rectangles in x but only their common rows, tall the reverse, so both lie
    // inside the union. {0,0,100,100} and {50,20,100,100} give wide {0,20,150,80} and tall
    // {50,0,50,120}; wide wins with 12000 against 10000 for either input.
    const SRect wide{std::min(a.x, b.x), t, a.width + b.width - iw, ih};
    const SRect tall{l, std::min(a.y, b.y), iw, a.height + b.height - ih};
    if (std::max(wide.area(), tall.area()) >= std::max(a.area(), b.area()))
        return wide.area() > tall.area() ? wide : tall;
    return larger;
}

SRect getOverlay(const std::vector<SRect>& rects) {
    if (rects.empty()) return {};
    if (rects.size() == 1) return rects.front();
    SRect best{};
    for (size_t i = 0; i < rects.size(); ++i) {
        // Each pair is merged, then merged with the result for all other rectangles, found by
        // recursion. Ten rectangles mean 45 pairs, each recursing on the other eight, so the work
        // climbs steeply with the list length. On equal areas the first result found stays.
        for (size_t j = i + 1; j < rects.size(); ++j) {
            std::vector<SRect> rest;
            rest.reserve(rects.size() - 2);
            for (size_t k = 0; k < rects.size(); ++k)
                if (k != i && k != j) rest.push_back(rects[k]);
            const SRect d = mergeRects(mergeRects(rects[i], rects[j]), getOverlay(rest));
            if (best.area() < d.area()) best = d;
        }
    }
    return best;
}

void subtractRect(const SRect& cut, const SRect& from, std::vector<SRect>& out) {
    // Clearing comes before from is read, so from must not refer to an element of out.
    out.clear();
    const int32_t l = std::max(cut.x, from.x);
    const int32_t r = std::min(cut.right(), from.right());
    const int32_t t = std::max(cut.y, from.y);
    const int32_t b = std::min(cut.bottom(), from.bottom());
    if (r <= l || b <= t) {
        out.push_back(from);
        return;
    }
    auto add = [&out](const SRect& piece) {
        if (piece.width > 0 && piece.height > 0) out.push_back(piece);
    };
    // The strips above and below take the full width of from, and those at the sides only the rows
    // t to b, so no two pieces overlap. Cutting {20,20,60,60} from {0,0,100,100} gives
    // {0,0,100,20}, {0,80,100,20}, {0,20,20,60} and {80,20,20,60}. A cut that covers from entirely
    // leaves out empty.
    if (cut.y > from.y) add({from.x, from.y, from.width, t - from.y});
    if (b < from.bottom()) add({from.x, b, from.width, from.bottom() - b});
    if (from.x < l) add({from.x, t, l - from.x, b - t});
    if (r < from.right()) add({r, t, from.right() - r, b - t});
}

void getSplitLayers(int32_t canvasWidth, int32_t canvasHeight, const std::vector<SOGLayerInfo>& layers,
                    LayerPieceMap& pieces) {
    pieces.clear();
    std::vector<SRect> covering;
    std::vector<SRect> visible;
    for (int32_t k = static_cast<int32_t>(layers.size()) - 1; k >= 0; --k) {
        const SOGLayerInfo& layer = layers[static_cast<size_t>(k)];
        const SRect overlay = getOverlay(covering);
        logging::info("{}: getOverlay layerIdx={}, x={}, y={}, width={}, height={}", "getSplitLayers", k, overlay.x,
                     overlay.y, overlay.width, overlay.height);
        subtractRect(overlay, layerWindow(layer), visible);
        // Indexing creates the entry even if nothing is visible, so every layer index has a key.
        std::vector<SOGLayerInfo>& out = pieces[k];
        auto put = [&out, &layer](const SRect& r) {
            SOGLayerInfo copy = layer;
            copy.x = r.x;
            copy.y = r.y;
            copy.width = r.width;
            copy.height = r.height;
            out.push_back(copy);
        };
        for (const SRect& p : visible) {
            const int32_t cl = std::max(p.x, 0);
            const int32_t cr = std::min(canvasWidth, p.right());
            const int32_t ct = std::max(p.y, 0);
            const int32_t cb = std::min(canvasHeight, p.bottom());
            const int32_t cw = cr - cl;
            const int32_t ch = cb - ct;
            // A piece wholly off the canvas has no visible middle to split at. It is stored twice
            // unchanged, which keeps two records per piece.
            if (cw <= 0 || ch <= 0) {
                put(p);
                put(p);
            } else if (cw < ch) {
                // The split point is the middle of the on-canvas part, while the outer edges keep
                // whatever lies off the canvas. An odd size makes the halves share one row: ch =
                // 1081 from ct = 0 gives up = 541 and down = 540.
                const int32_t up = ct + (ch + 1) / 2;
                const int32_t down = ct + ch / 2;
                put({p.x, p.y, p.width, up - p.y});
                put({p.x, down, p.width, p.bottom() - down});
            } else {
                const int32_t left = cl + (cw + 1) / 2;
                const int32_t right = cl + cw / 2;
                put({p.x, p.y, left - p.x, p.height});
                put({right, p.y, p.right() - right, p.height});
            }
        }
        // Added only after the layer has been split, otherwise it would hide itself.
        covering.push_back(layerWindow(layer));
    }
}

void mapLayerArea(SRect& inputArea, SRect& outputArea, const SRect& clip, const SRect& window, const SRect& layer,
                  bool half) {
    AxisMap mx, my;
    // Both axes must overlap before either output is written, so a failure in y cannot leave a
    // half-updated rectangle.
    if (!mapAxis(mx, clip.x, clip.width, window.x, window.width, layer.x, layer.width, half)) return;
    if (!mapAxis(my, clip.y, clip.height, window.y, window.height, layer.y, layer.height, half)) return;
    inputArea = {mx.inStart, my.inStart, mx.inSize, my.inSize};
    outputArea = {mx.outStart, my.outStart, mx.outSize, my.outSize};
    logging::debug("inputArea.x={}, inputArea.y={}, inputArea.w={}, inputArea.h={}", inputArea.x, inputArea.y,
                  inputArea.width, inputArea.height);
    logging::debug("outputArea.x={}, outputArea.y={}, outputArea.w={}, outputArea.h={}", outputArea.x, outputArea.y,
                  outputArea.width, outputArea.height);
}
