// Picture files as the drawing layer decodes them (PNG or JPEG, told apart
// by their bytes): a file either loads within the size bounds or is refused;
// a loaded picture is scaled in each mode and read back row by row. The
// seeds include a PNG behind 100 zTXt chunks of 1 MB each and a JPEG of the
// longest progression (2,112 scans): neither may cost more than its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/ImageProcessor.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(images) {
    static const std::string path = (fuzzsupport::quietLogging(), fuzzsupport::dataRoot() + "/picture");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    auto picture = CSkiaImageProcessor::create();
    if (!picture->loadImage(path)) return 0;
    uint32_t width = 0, height = 0;
    picture->getImageSize(width, height);
    std::vector<uint8_t> row(3 * 64);
    for (uint8_t mode = 0; mode < 3; ++mode) {
        auto scaled = picture->scaleImage(std::min<uint32_t>(width, 48) + 1, std::min<uint32_t>(height, 32) + 1, mode);
        if (scaled == nullptr) continue;
        uint32_t w = 0, h = 0;
        scaled->getImageSize(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            scaled->getPicPixels(0, y, std::min<uint32_t>(w, 64), row.data());
            scaled->getPicPixelsWithAlpha(0, y, std::min<uint32_t>(w, 64), row.data());
        }
        scaled->getPicPixel(w / 2, h / 2);
    }
    return 0;
}
