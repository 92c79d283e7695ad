// The front-panel logo's BMP reader: any bytes either decode into a picture
// whose logo image fits the panel's area, or are refused with a reason;
// every read stays inside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "upgrade/LogoBmp.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(logo_bmp) {
    // A copy of exactly `size` bytes, so that a read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    SBmpPicture picture;
    std::string why;
    if (!decodeBmp(bytes.data(), bytes.size(), picture, why)) {
        if (why.empty() || !picture.rgba.empty()) std::abort();
        return 0;
    }
    const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
    if (pixels == 0 || picture.rgba.size() != pixels * 4) std::abort();
    const std::vector<uint8_t> image = buildLogoImage(picture);
    if (image.size() != kLogoHeadBytes + pixels * 2 || image.size() > kLogoMaxBytes) std::abort();
    return 0;
}
