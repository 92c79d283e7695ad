// PNG and JPEG files of the drawing layer's bitmaps.

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"

namespace draw {

namespace {

// Closes the file and tells whether everything written reached it.
bool closeWritten(FILE*& file) {
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return flushed && closed;
}

uint8_t unpremultiplied(uint32_t channel, uint32_t alpha) {
    if (alpha == 0) return 0;
    const uint32_t v = (channel * 255 + alpha / 2) / alpha;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// libpng's failure jumps back to the setjmp below over its own frames
// alone; png and info are not changed after it, so the jump may read them.
bool writePng(FILE* file, const CBitmap& bitmap, std::vector<uint8_t>& row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width()), static_cast<png_uint_32>(bitmap.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            const uint32_t p = bitmap.pixel(x, y);
            const uint32_t a = p >> 24;
            row[4 * x] = unpremultiplied((p >> 16) & 0xFF, a);
            row[4 * x + 1] = unpremultiplied((p >> 8) & 0xFF, a);
            row[4 * x + 2] = unpremultiplied(p & 0xFF, a);
            row[4 * x + 3] = static_cast<uint8_t>(a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct SJpegWriteError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegWriteFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<SJpegWriteError*>(info->err)->jump, 1);
}

// The compressor lives in the frame of writeJpeg's caller: the library
// changes it between writeJpeg's setjmp and a failure's jump, which would
// leave a local of writeJpeg indeterminate after the jump.
struct SJpegWriter {
    jpeg_compress_struct info{};
    SJpegWriteError error{};

    SJpegWriter() {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jpegWriteFail;
    }
    // A compressor never created (its memory manager null) frees nothing.
    ~SJpegWriter() { jpeg_destroy_compress(&info); }
    SJpegWriter(const SJpegWriter&) = delete;
    SJpegWriter& operator=(const SJpegWriter&) = delete;
};

// A failure jumps back here over the library's frames alone (the pixels
// are read by inline code between its calls); nothing of this frame is
// read after the jump.
bool writeJpeg(SJpegWriter& writer, FILE* file, const CBitmap& bitmap, int quality, std::vector<uint8_t>& row) {
    jpeg_compress_struct& info = writer.info;
    if (setjmp(writer.error.jump) != 0) return false;
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(bitmap.width());
    info.image_height = static_cast<JDIMENSION>(bitmap.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // 4:2:0: luma at full size, both chroma planes halved each way.
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
    info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const auto y = static_cast<int32_t>(info.next_scanline);
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            const uint32_t p = bitmap.pixel(x, y);
            row[3 * x] = static_cast<uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(p);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

bool decodeImageFile(const std::string& path, CBitmap& out) {
    out.reset();
    CSkiaImageProcessor picture;
    if (!picture.loadImage(path)) return false;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!picture.getImageSize(width, height)) return false;
    if (!out.allocPixels(static_cast<int32_t>(width), static_cast<int32_t>(height))) return false;
    const auto& words = picture.pixelWords();
    auto& pixels = out.pixels();
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t w = words[i];  // red low, blue in bits 16-23
        pixels[i] = (w & 0xFF00FF00u) | (w & 0xFF) << 16 | ((w >> 16) & 0xFF);
    }
    return true;
}

bool encodePngFile(const CBitmap& bitmap, const std::string& path) {
    if (bitmap.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 4);
    const bool written = writePng(file, bitmap, row);
    return closeWritten(file) && written;
}

bool encodeJpegFile(const CBitmap& bitmap, const std::string& path, int quality) {
    if (bitmap.empty()) return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width()) * 3);
    SJpegWriter writer;
    const bool written = writeJpeg(writer, file, bitmap, quality, row);
    return closeWritten(file) && written;
}

}  // namespace draw
