// Picture loading against its reference, measured in the same run: the image
// processor decoding a 1920 x 1080 PNG or JPEG and fitting it into a
// 3840 x 2160 canvas (what a background job does before its frames) against
// libpng / libjpeg decoding the same file alone into a plain RGB buffer.
// Prints each ratio (processor time / decoder time) after the table.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"

namespace fs = std::filesystem;

namespace {

struct PictureFiles {
    std::string dir;
    std::string png;
    std::string jpg;
    PictureFiles() {
        std::string tmpl = (fs::temp_directory_path() / "tamrik-bench-pictures-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        png = dir + "/picture.png";
        jpg = dir + "/picture.jpg";
        draw::CBitmap bitmap;
        bitmap.allocPixels(1920, 1080);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                bitmap.pixels()[static_cast<size_t>(y) * 1920 + x] =
                    0xFF000000u | static_cast<uint32_t>((x * 255) / 1920) << 16 | static_cast<uint32_t>((y * 255) / 1080) << 8 |
                    static_cast<uint32_t>((x ^ y) & 0xFF);
        draw::encodePngFile(bitmap, png);
        draw::encodeJpegFile(bitmap, jpg, 90);
    }
    ~PictureFiles() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

PictureFiles& files() {
    static PictureFiles f;
    return f;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool decodePngAlone(const std::string& path, std::vector<uint8_t>& out) {
    const std::vector<uint8_t> file = readAll(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    out.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

bool decodeJpegAlone(const std::string& path, std::vector<uint8_t>& out) {
    const std::vector<uint8_t> file = readAll(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.resize(static_cast<size_t>(info.output_width) * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::map<std::string, double>& meanNs() {
    static std::map<std::string, double> m;
    return m;
}

template <typename F>
void timed(benchmark::State& state, const char* key, F&& work) {
    const auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        work();
        ++n;
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (n > 0) meanNs()[key] = ns / static_cast<double>(n);
}

void BM_PngDecodeAlone(benchmark::State& state) {
    std::vector<uint8_t> out;
    timed(state, "png-ref", [&] { benchmark::DoNotOptimize(decodePngAlone(files().png, out)); });
}

void BM_JpegDecodeAlone(benchmark::State& state) {
    std::vector<uint8_t> out;
    timed(state, "jpg-ref", [&] { benchmark::DoNotOptimize(decodeJpegAlone(files().jpg, out)); });
}

void loadAndFit(const std::string& path) {
    auto picture = CSkiaImageProcessor::create();
    if (!picture->loadImage(path)) std::abort();
    benchmark::DoNotOptimize(picture->scaleImage(3840, 2160, 2));
}

void BM_PngLoadAndFit(benchmark::State& state) { timed(state, "png", [] { loadAndFit(files().png); }); }
void BM_JpegLoadAndFit(benchmark::State& state) { timed(state, "jpg", [] { loadAndFit(files().jpg); }); }

}  // namespace

BENCHMARK(BM_PngDecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoadAndFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoadAndFit)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = meanNs();
    for (const char* kind : {"png", "jpg"}) {
        const std::string ref = std::string(kind) + "-ref";
        if (m.count(kind) != 0 && m.count(ref) != 0 && m[ref] > 0)
            std::printf("%s: decode + fit into 3840x2160 / decode alone = %.2f\n", kind, m[kind] / m[ref]);
    }
    return 0;
}
