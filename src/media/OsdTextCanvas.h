#pragma once
// Turns an output group's OSD item into the settings of a text renderer:
// font file and size, colours, style, and the canvas and character spacing
// that follow from the measured text; and scales an item down for the
// thumbnail the hosts see. Runs on the caller's thread with its own
// renderer and item copy.

#include <cstdint>

#include "model/output_group/OsdTypes.h"

class CGraphicProcessor;

namespace osd {

// Layout flag bits of a text item.
constexpr uint16_t kLayoutVertical = 0x01;
constexpr uint16_t kLayoutCustomDisplaySize = 0x02;
constexpr uint16_t kAlignSpread = 5;
// Canvas sides above this are capped for the bitmap.
constexpr int32_t kMaxCanvasSide = 65500;
// What the FPGA takes: sides up to 65500 and at most this many pixels.
constexpr uint64_t kMaxBitmapPixels = 10000000;

// The bitmap is within what may be drawn and sent (64-bit area).
bool bitmapWithinLimit(int64_t width, int64_t height);

// The font size in pixels: a percentage of the display height (of the
// display width for vertical text), three quarters of it, rounded.
int32_t fontPixelSize(const SOGOsdInfo& item);
uint16_t alignmentOf(const SOGOsdInfo& item);

// Configures the renderer from the item (nothing for a null renderer).
void configSkiaByOsdInfo(const SOGOsdInfo& item, CGraphicProcessor* renderer);
// Canvas size, bitmap size (capped at 65500 a side) and text space.
void setCanvasSizeAndSpacing(const SOGOsdInfo& item, CGraphicProcessor& renderer);
// A copy of the item whose display size is scaled as the thumbnail shows
// it: as on a group canvas 200 px high (400 px wide for vertical text),
// never below 60 px across the lines and never enlarged. A group canvas of
// 0 or less scales by 1.
SOGOsdInfo scaleOsdInfoForThumbnail(const SOGOsdInfo& item, int32_t canvasWidth, int32_t canvasHeight);

// A subtitle's canvas before and after the cap, as configuring a renderer
// for it gives (measured, nothing drawn).
struct SOsdTextMeasure {
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    int32_t bitmapWidth = 0;
    int32_t bitmapHeight = 0;
};
SOsdTextMeasure measureOsdItem(const SOGOsdInfo& item);

}  // namespace osd
