#pragma once
// Rectangle arithmetic on layer windows shared by the scaler, picture and
// subtitle frames: the largest rectangle hidden by the layers above one,
// the visible pieces of a layer halved for the FPGA's two scalers, and the
// part of a layer's source clip that a window shows. Pure functions; any
// thread.

#include <cstdint>
#include <map>
#include <vector>

#include "model/output_group/OutputGroupTypes.h"

struct SRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    // Edges and area wrap as 32-bit values instead of overflowing: windows
    // come from hosts.
    int32_t right() const { return static_cast<int32_t>(static_cast<int64_t>(x) + width); }
    int32_t bottom() const { return static_cast<int32_t>(static_cast<int64_t>(y) + height); }
    int32_t area() const { return static_cast<int32_t>(static_cast<int64_t>(width) * height); }
    bool operator==(const SRect&) const = default;
};

// List index of a layer -> its visible pieces, two records (the halves) per
// piece, each a copy of the layer with only its window replaced. A layer
// hidden completely maps to an empty vector.
using LayerPieceMap = std::map<int32_t, std::vector<SOGLayerInfo>>;

// The largest of a few rectangles covered by a and b together.
SRect mergeRects(const SRect& a, const SRect& b);
// The largest rectangle found inside the union of the list.
SRect getOverlay(const std::vector<SRect>& rects);
// The parts of from outside cut; out is emptied first.
void subtractRect(const SRect& cut, const SRect& from, std::vector<SRect>& out);
// Walks the layers top (last) to bottom and stores each one's visible,
// halved pieces; the map is cleared first.
void getSplitLayers(int32_t canvasWidth, int32_t canvasHeight, const std::vector<SOGLayerInfo>& layers,
                    LayerPieceMap& pieces);
// Maps the part of layer inside window onto the layer's source clip; both
// outputs stay untouched when window and layer do not overlap.
void mapLayerArea(SRect& inputArea, SRect& outputArea, const SRect& clip, const SRect& window, const SRect& layer,
                  bool half);

inline SRect layerWindow(const SOGLayerInfo& layer) { return {layer.x, layer.y, layer.width, layer.height}; }
