#pragma once
// JPEG files of one colour made in memory with libjpeg: baseline, the simple
// progression encoders write (10 scans), or the longest progression the
// format allows (2,112 scans for three components: per component a DC scan
// and each AC coefficient alone, each at the deepest point transform with
// ten refinements). Three components (RGB as YCbCr), or four as print and
// camera tools write them (inverted CMYK with Adobe's marker, stored as it
// is or turned into YCCK by the encoder).

#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testsupport {

enum class JpegProgression { Baseline, Simple, Longest };
enum class JpegComponents { Rgb, Cmyk, Ycck };

inline std::vector<jpeg_scan_info> longestJpegProgression(int components) {
    constexpr int kDeepest = 10;  // the largest point transform of 8-bit samples
    std::vector<jpeg_scan_info> scans;
    const auto add = [&scans](int component, int ss, int se, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = component;
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = ah;
        scan.Al = al;
        scans.push_back(scan);
    };
    for (int c = 0; c < components; ++c) {
        for (int k = 0; k < 64; ++k) {
            add(c, k, k, 0, kDeepest);
            for (int al = kDeepest - 1; al >= 0; --al) add(c, k, k, al + 1, al);
        }
    }
    return scans;
}

// How a solid picture is encoded: its colour, quality, chroma (4:4:4, or
// libjpeg's default 4:2:0), progression and components.
struct JpegSpec {
    uint8_t r = 128;
    uint8_t g = 128;
    uint8_t b = 128;
    int quality = 90;
    bool fullChroma = true;
    JpegProgression progression = JpegProgression::Baseline;
    JpegComponents components = JpegComponents::Rgb;
};

// A width x height picture of one colour.
inline std::vector<uint8_t> solidJpeg(uint32_t width, uint32_t height, const JpegSpec& spec) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    const bool fourComponents = spec.components != JpegComponents::Rgb;
    const int components = fourComponents ? 4 : 3;
    info.input_components = components;
    info.in_color_space = fourComponents ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (fourComponents) jpeg_set_colorspace(&info, spec.components == JpegComponents::Ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, spec.quality, TRUE);
    if (spec.fullChroma) {
        for (int c = 0; c < components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    std::vector<jpeg_scan_info> scans;
    if (spec.progression == JpegProgression::Simple) jpeg_simple_progression(&info);
    if (spec.progression == JpegProgression::Longest) {
        scans = longestJpegProgression(components);
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    // Four components: inverted ink with no black, so the stored bytes are
    // the colour itself.
    const size_t stride = static_cast<size_t>(components);
    std::vector<uint8_t> row(static_cast<size_t>(width) * stride, 255);
    for (uint32_t x = 0; x < width; ++x) {
        row[stride * x] = spec.r;
        row[stride * x + 1] = spec.g;
        row[stride * x + 2] = spec.b;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// A width x height picture of grey, 4:4:4, quality 90.
inline std::vector<uint8_t> flatGreyJpeg(uint32_t width, uint32_t height, JpegProgression progression) {
    JpegSpec spec;
    spec.progression = progression;
    return solidJpeg(width, height, spec);
}

// Sets the size in a JPEG's frame header (SOF0 or SOF2); false without one.
inline bool setJpegDeclaredSize(std::vector<uint8_t>& bytes, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || (bytes[i + 1] != 0xC0 && bytes[i + 1] != 0xC2)) continue;
        bytes[i + 5] = static_cast<uint8_t>(height >> 8);
        bytes[i + 6] = static_cast<uint8_t>(height);
        bytes[i + 7] = static_cast<uint8_t>(width >> 8);
        bytes[i + 8] = static_cast<uint8_t>(width);
        return true;
    }
    return false;
}

}  // namespace testsupport
