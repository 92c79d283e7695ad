// Picture loading against its reference, measured in the same run: the image
// processor decoding a 1920 x 1080 PNG or JPEG and fitting it into a
// 3840 x 2160 canvas (what a background job does before its frames) against
// libpng / libjpeg decoding the same file alone into a plain RGB buffer.
//
// A background job's frames per second into the simulated FPGA's capture:
// the group's picture (the same PNG or JPEG) decoded, fitted to a 1920 x 1080
// canvas and cut into data frames, each frame then written to the capture
// file as the simulated FPGA does; and the capture step alone over frames
// built beforehand. The reference is the same frames' bytes written raw, one
// write per frame, to a file. The output threads' pacing between frames
// (0.2 ms) is left out: it is the protocol's, not this code's.
//
// The loop's longest hold while a picture job runs, against the 5 ms target:
// the background-image job loading the 1920 x 1080 PNG onto a 1920 x 1080
// canvas, and a preset load whose scene brings that PNG as its background
// and a library logo. The loop is a stand-in on a thread of its own that
// times each piece of work; the job's frames go to a recording core. The
// reference, measured in the same run: the picture decoded, scaled and cut
// into its frames off the loop (what the job does on its own thread).
//
// What 50 mixed picture loads leave the process holding: VmRSS before the
// first load (the idle value, the reference) and once the loads are over,
// the loads taken in turn by six threads that stay alive as pool threads do
// (tests/support/MixedPictures.h; the files are written by a child process,
// so that their making leaves nothing in this one's allocator). With
// the test command's short run (BENCH_SHORT=1), the set leaves out the 8K and wall pictures and
// makes 12 loads.
//
// Prints each ratio after the table.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fpga/PictureFrames.h"
#include "jobs/LoadPresetSceneWorker.h"
#include "media/BackgroundImageHandle.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/SaveRequest.h"
#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"
#include "platform/Log.h"
#include "platform/Allocator.h"
#include "platform/MappedBuffer.h"
#include "platform/SimulatedFpga.h"
#include "platform/Sleep.h"
#include "support/ProcessModel.h"
#include "support/HandedLinks.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/FakePostChangeServices.h"
#include "support/LibraryPictureScene.h"
#include "support/LoopThreadStandIn.h"
#include "support/MixedPictures.h"
#include "util/Configure.h"

#include "BenchFigures.h"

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

// Output group 0 with a 1920 x 1080 canvas showing background image 3, whose
// source file is the PNG or the JPEG. Needs the data root set (main does).
COutputGroup* backgroundGroup(const std::string& source) {
    CDeviceSimulatorHelper* model = &testsupport::processModel();
    COutputGroup* group = model->getOutputGroup(0);
    if (group == nullptr) {
        group = model->addOutputGroup(0, 1, 0);
        group->ports().setCanvasSize(1920, 1080);
        SOGImageInfo image;
        image.id = 3;
        image.flag = 0;  // has its resource
        image.shown = 1;
        group->osd().setBackgroundImages(1, {image});
        group->osd().setCurrentBackgroundImageId(3);
    }
    const fs::path dir = fs::path(CConfigure().getTmpDir()) / "videoProcessor/bkg/imageId3/src";
    fs::create_directories(dir);
    fs::copy_file(source, dir / "srcImage.jpg", fs::copy_options::overwrite_existing);
    return group;
}

platform::SimulatedFpga& simulatedFpga() {
    static platform::SimulatedFpga fpga;
    return fpga;
}

// Runs work per iteration, timing only it; the capture file is emptied
// between iterations (untimed) so that it does not grow without bound.
// Records the frames per second under key.
template <typename F>
void framesPerSecond(benchmark::State& state, const std::string& key, F&& work) {
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frames += work();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        std::error_code ec;
        fs::remove(platform::SimulatedFpga::capturePath(), ec);
        state.ResumeTiming();
    }
    if (seconds > 0) meanNs()[key] = static_cast<double>(frames) / seconds;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

const std::string& pictureFile(int64_t kind) { return kind == 0 ? files().png : files().jpg; }
const char* kindName(int64_t kind) { return kind == 0 ? "png" : "jpg"; }

// The whole job path: decode, fit, cut into frames, capture each.
void BM_BackgroundJobFramesIntoCapture(benchmark::State& state) {
    COutputGroup* group = backgroundGroup(pictureFile(state.range(0)));
    framesPerSecond(state, std::string("job-") + kindName(state.range(0)), [group] {
        int64_t n = 0;
        for (const FrameWrapperPtr& f : backgroundImageData_ex(testsupport::processModel().getDeviceParam(), group)) {
            simulatedFpga().receiveFromService(f->data, static_cast<size_t>(f->bufferSize));
            ++n;
        }
        return n;
    });
}

std::list<FrameWrapperPtr>& builtFrames() {
    static std::list<FrameWrapperPtr> frames =
        backgroundImageData_ex(testsupport::processModel().getDeviceParam(), backgroundGroup(files().png));
    return frames;
}

// The capture step alone, over frames built beforehand.
void BM_CaptureOfBuiltFrames(benchmark::State& state) {
    framesPerSecond(state, "capture", [] {
        for (const FrameWrapperPtr& f : builtFrames())
            simulatedFpga().receiveFromService(f->data, static_cast<size_t>(f->bufferSize));
        return static_cast<int64_t>(builtFrames().size());
    });
}

// The reference: the same bytes, one raw write per frame.
void BM_RawFrameWrites(benchmark::State& state) {
    const std::string path = files().dir + "/raw-frames.bin";
    framesPerSecond(state, "raw", [&path] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (fd < 0) std::abort();
        for (const FrameWrapperPtr& f : builtFrames()) {
            if (::write(fd, f->data, static_cast<size_t>(f->bufferSize)) != f->bufferSize) std::abort();
        }
        ::close(fd);
        return static_cast<int64_t>(builtFrames().size());
    });
}

// The cut a background job makes of the PNG on a 1920 x 1080 canvas.
void BM_CutBackgroundOffTheLoop(benchmark::State& state) {
    COutputGroup* group = backgroundGroup(files().png);
    const std::optional<SPictureCut> cut =
        backgroundPictureCut(testsupport::processModel().getDeviceParam(), *group, 3);
    if (!cut) {
        state.SkipWithError("no picture cut");
        return;
    }
    timed(state, "cut", [&cut] { benchmark::DoNotOptimize(cutPicture(*cut).size()); });
}

// Runs job per iteration with the loop on a timed stand-in and the job's
// effects recorded; keeps the worst of the iterations' longest holds (ms).
template <typename Prepare, typename Job>
void longestLoopHold(benchmark::State& state, const char* key, Prepare&& prepare, Job&& job) {
    testsupport::FakeCoreServices core;
    testsupport::FakePostChangeServices post;
    testsupport::FakeModelServices services;
    platform::ScopedWaitPercent noWaits{0};
    testsupport::LoopThreadStandIn loop;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        core.outputFrames.clear();
        post.clear();
        loop.runAndWait(prepare);
        loop.resetHolds();
        state.ResumeTiming();
        job(loop, post, {.model = &services, .core = &core});  // its saves and uploads recorded, and dropped each round
        worst = std::max(worst, std::chrono::duration<double, std::milli>(loop.longestHold()).count());
    }
    meanNs()[key] = worst;
    state.counters["longest_hold_ms"] = worst;
}

void BM_BackgroundJobLoopHold(benchmark::State& state) {
    COutputGroup* group = backgroundGroup(files().png);
    longestLoopHold(
        state, "hold-background", [group] { group->osd().setCurrentBackgroundImageId(0); },
        [](ILoopDoor& loop, testsupport::FakePostChangeServices& post, const testsupport::HandedFakes& fakes) {
            auto job = std::make_shared<CBackgroundImageHandle>(testsupport::processModel(),
                                                                CBackgroundImageHandle::kOpLoad, 0, 3, 0, nullptr);
            // Its waits (the progress ticks, the FPGA's settle time) a
            // thousand times shorter: the progress still reaches the loop.
            job->setPause([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait / 1000); });
            job->setLinks(
                post.handedTo(testsupport::withHandedLinksOnModel<SMediaLinks>(fakes, testsupport::processModel(), loop)));
            job->run();
        });
}

void BM_PresetLoadLoopHold(benchmark::State& state) {
    CDeviceSimulatorHelper* model = &testsupport::processModel();
    const std::string library = files().dir + "/library";
    if (!testsupport::addLibraryScenePictures(*model, library, 1920, 1080)) std::abort();
    fs::copy_file(files().png, library + "/wall.png", fs::copy_options::overwrite_existing);
    COutputGroup* group = model->getOutputGroup(1) != nullptr ? model->getOutputGroup(1) : model->addOutputGroup(1, 1, 0);
    group->ports().setCanvasSize(1920, 1080);
    testsupport::captureLibraryScene(*group, 5);
    longestLoopHold(
        state, "hold-preset", [group] { testsupport::dropScenePictures(*group); },
        [](ILoopDoor& loop, testsupport::FakePostChangeServices& post, const testsupport::HandedFakes& fakes) {
            CLoadPresetSceneEvent job(1, 5, SReplyTarget{}, false);
            job.setProgressClock({[&job](std::chrono::milliseconds) { return job.waitDone(presetload::kForever); },
                                  [](std::chrono::milliseconds) {}});
            job.setLinks(
                post.handedTo(testsupport::withHandedLinksOnModel<SJobLinks>(fakes, testsupport::processModel(), loop)));
            job.loadPresetScene();
        });
    testsupport::removeLibraryScenePictures(*model);
}

long residentKbOfSelf() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

struct SMixedLoadMemory {
    long idleKb = 0;
    long afterKb = 0;
    long peakKb = 0;
    int loads = 0;
    int loaded = 0;
};

// Runs before anything else of the benchmark has allocated picture memory.
SMixedLoadMemory measureMixedLoads() {
    SMixedLoadMemory m;
    const bool shortRun = benchfig::shortRun();
    const std::string dir = files().dir + "/mixed";
    fs::create_directories(dir);
    const pid_t child = ::fork();
    if (child == 0) {
        testsupport::writeMixedPictures(dir, !shortRun);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(dir)) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    m.loads = shortRun ? 12 : 50;
    m.idleKb = residentKbOfSelf();
    m.peakKb = m.idleKb;
    m.loaded = testsupport::runMixedPictureLoads(paths, m.loads, 6, 1920, 1080,
                                                 [&m] { m.peakKb = std::max(m.peakKb, residentKbOfSelf()); });
    m.afterKb = residentKbOfSelf();
    return m;
}

}  // namespace

BENCHMARK(BM_CutBackgroundOffTheLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundJobLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PresetLoadLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RawFrameWrites)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureOfBuiltFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundJobFramesIntoCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoadAndFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoadAndFit)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // As the service does before its first thread.
    platform::configureAllocator();
    // The simulated FPGA and the picture's directory live under a data root.
    const std::string root = files().dir + "/root";
    fs::create_directories(root);
    ::setenv("TAMRIK_ROOT", root.c_str(), 1);
    logging::setLevel(logging::Level::warn);
    // The process model the code measured still reads by its old names.
    testsupport::processModel();
    const SMixedLoadMemory memory = measureMixedLoads();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto& m = meanNs();
    benchfig::Figures figures("bench_pictures");
    if (memory.idleKb > 0) {
        char against[160];
        std::snprintf(against, sizeof against, "of VmRSS before the first load (reference, %.1f MB; %d of %d loaded)",
                      memory.idleKb / 1024.0, memory.loaded, memory.loads);
        figures.ratio(std::to_string(memory.loads) + " mixed picture loads: VmRSS after them",
                      static_cast<double>(memory.afterKb) / memory.idleKb, against);
        figures.ratio(std::to_string(memory.loads) + " mixed picture loads: highest VmRSS between loads",
                      static_cast<double>(memory.peakKb) / memory.idleKb, against);
        figures.value(std::to_string(memory.loads) + " mixed picture loads: VmRSS kept after them",
                      (memory.afterKb - memory.idleKb) / 1024.0, "MB", "absolute (after less before)",
                      benchfig::atMost(40));
    }
    for (const char* kind : {"png", "jpg"}) {
        const std::string ref = std::string(kind) + "-ref";
        if (m.count(kind) != 0 && m.count(ref) != 0 && m[ref] > 0)
            figures.ratio(std::string(kind) + " decode + fit into 3840x2160", m[kind] / m[ref],
                          "the time of the library decoding the same file alone (reference)");
    }
    // Frames per second, as a share of the raw writes' rate.
    if (m.count("raw") != 0 && m["raw"] > 0) {
        const struct {
            const char* key;
            const char* what;
        } rates[] = {{"capture", "built frames written into the FPGA capture"},
                     {"job-png", "background job (PNG) frames into the capture"},
                     {"job-jpg", "background job (JPEG) frames into the capture"}};
        char against[96];
        std::snprintf(against, sizeof against, "of the rate of raw frame writes (reference, %.0f frames/s)", m["raw"]);
        for (const auto& r : rates)
            if (m.count(r.key) != 0) figures.ratio(std::string(r.what) + ", frames/s", m[r.key] / m["raw"], against);
    }
    // The loop's longest hold against the target, and the work it no longer does.
    constexpr double kTargetMs = 5.0;
    if (m.count("cut") != 0) {
        const double cutMs = m["cut"] / 1e6;
        for (const auto& [key, what] : {std::pair{"hold-background", "background-image job"},
                                        std::pair{"hold-preset", "preset load with pictures"}}) {
            if (m.count(key) == 0) continue;
            char shown[192];
            std::snprintf(shown, sizeof shown,
                          "absolute (%.3f of the reference: decode + scale + cut of the 1920x1080 PNG off the loop, "
                          "%.2f ms)",
                          m[key] / cutMs, cutMs);
            figures.value(std::string(what) + ": longest main loop hold", m[key], "ms", shown,
                          benchfig::atMost(kTargetMs));
        }
    }
    return 0;
}
