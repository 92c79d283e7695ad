// OSD subtitles as the text renderer sets them up and draws them: any text
// bytes (GBK from the host, possibly broken), style, layout, font size and
// spacing. The item is measured always; drawn and masked when its bitmap is
// small, so each run stays short.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "media/GraphicProcessor.h"
#include "media/OsdTextCanvas.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(osd_text) {
    static const bool ready = (fuzzsupport::quietLogging(), !fuzzsupport::dataRoot().empty());
    if (!ready || size < 6) return 0;
    SOGOsdInfo item;
    item.type = EOGOsdType_Subtitle;
    item.textParam.textEffectFlag = data[0];
    item.textParam.textPictureEffectFlag = data[1];
    item.textParam.fontSize = data[2];
    item.textParam.spacing = data[3];
    item.textParam.backColor.flag = data[4];
    item.displayWidth = static_cast<uint16_t>(16 + data[5] * 2);
    item.displayHeight = static_cast<uint16_t>(8 + (data[5] & 0x3F));
    item.textParam.faceName = "DejaVuSans.ttf";
    item.textParam.content.assign(reinterpret_cast<const char*>(data + 6), size - 6);
    CSkia renderer;
    osd::configSkiaByOsdInfo(item, &renderer);
    int32_t width = 0, height = 0;
    renderer.getBitmapSize(width, height);
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > 256 * 1024) return 0;
    uint8_t* mask = nullptr;
    uint32_t length = 0;
    renderer.drawToMonoBitmap(&mask, &length);
    const std::unique_ptr<uint8_t[]> owned(mask);
    if (owned != nullptr && length != ((static_cast<uint32_t>(width) + 7) / 8) * static_cast<uint32_t>(height)) {
        __builtin_trap();
    }
    return 0;
}
