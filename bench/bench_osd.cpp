// OSD drawing against its reference, measured in the same run: setting up,
// drawing and masking a 40-character subtitle at 64 px (the renderer of an
// OSD job) against FreeType rendering the same 40 glyphs alone (load and
// render each, no canvas). Then the start-up redraw of two groups' stored
// subtitles (the OSD job, op 6), with the time it holds the main loop: the
// loop only runs the model steps and frame builds, never the drawing.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "media/GraphicProcessor.h"
#include "media/OsdHandle.h"
#include "media/OsdTextCanvas.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/SaveRequest.h"
#include "platform/Log.h"
#include "support/ProcessModel.h"
#include "support/HandedLinks.h"
#include "support/LoopThreadStandIn.h"

#include "BenchFigures.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBenchFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kSubtitle = "Tamrik OSD subtitle bench: 40 characters";  // 40 characters

// A data root of the bench's own, with the font where the OSD looks for it.
struct BenchRoot {
    std::string path;
    BenchRoot() {
        std::string tmpl = (fs::temp_directory_path() / "tamrik-bench-osd-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::setenv("TAMRIK_ROOT", path.c_str(), 1);
        const fs::path fonts = fs::path(path) / "system/web/jetty/webapps/ROOT/assets/fonts";
        fs::create_directories(fonts);
        fs::copy_file(kBenchFont, fonts / "DejaVuSans.ttf");
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

BenchRoot& benchRoot() {
    static BenchRoot root;
    return root;
}

// 128 px high at 67 %: a 64 px font.
SOGOsdInfo benchSubtitle(uint8_t enable) {
    SOGOsdInfo item;
    item.type = EOGOsdType_Subtitle;
    item.flag = 0;
    item.enable = enable;
    item.displayWidth = 1920;
    item.displayHeight = 128;
    item.textParam.content = kSubtitle;
    item.textParam.faceName = "DejaVuSans.ttf";
    item.textParam.fontSize = 67;
    return item;
}

void BM_OsdDrawAndMask(benchmark::State& state) {
    benchRoot();
    const SOGOsdInfo item = benchSubtitle(1);
    size_t bytes = 0;
    for (auto _ : state) {
        CSkia renderer;
        osd::configSkiaByOsdInfo(item, &renderer);
        uint8_t* mask = nullptr;
        uint32_t length = 0;
        renderer.drawToMonoBitmap(&mask, &length);
        bytes = length;
        delete[] mask;
    }
    state.counters["mask_bytes"] = static_cast<double>(bytes);
}

void BM_FreeTypeGlyphsAlone(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kBenchFont, 0, &face) != 0) {
        state.SkipWithError("no FreeType face");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, 64);
    for (auto _ : state) {
        for (char c : kSubtitle) {
            FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

// The job runs here, as on a worker; the loop is a stand-in thread that
// runs each piece of loop work while the job waits, and runs work the loop
// work itself posts (an FPGA parameter write) at once, as the real loop does.
void BM_StartupRedrawTwoGroups(benchmark::State& state) {
    benchRoot();
    testsupport::LoopThreadStandIn loop;
    CDeviceSimulatorHelper& model = testsupport::processModel();
    std::chrono::nanoseconds held{0};
    for (auto _ : state) {
        state.PauseTiming();
        loop.runAndWait([&] {
            carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
            for (uint8_t g : {0, 1}) {
                COutputGroup* group = model.addOutputGroup(g, 1, 1);
                group->ports().setCanvasSize(1920, 1080);
                SOGOsdInfo item = benchSubtitle(1);
                item.id = 1;
                if (!group->osd().addOsdInfo(item, 1)) group->osd().setOsdInfo(1, item);
            }
        });
        loop.resetHolds();
        state.ResumeTiming();
        auto job = std::make_shared<COsdHandle>(COsdHandle::kOpInitAll, nullptr);
        job->setLinks(testsupport::withHandedLinksOnModel<SMediaLinks>({}, testsupport::processModel(), loop));
        job->run();
        held += loop.totalHold();
    }
    state.counters["loop_held_ms"] =
        benchmark::Counter(std::chrono::duration<double, std::milli>(held).count(), benchmark::Counter::kAvgIterations);
}


}  // namespace

BENCHMARK(BM_OsdDrawAndMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeGlyphsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartupRedrawTwoGroups)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    logging::setLevel(logging::Level::warn);
    // The process model the code measured still reads by its old names.
    testsupport::processModel();
    benchmark::Initialize(&argc, argv);
    benchfig::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.time("BM_OsdDrawAndMask");
    const double glyphs = reporter.time("BM_FreeTypeGlyphsAlone");
    const double redraw = reporter.time("BM_StartupRedrawTwoGroups");
    const double held = reporter.counter("BM_StartupRedrawTwoGroups", "loop_held_ms");
    benchfig::Figures figures("bench_osd");
    if (ours > 0 && glyphs > 0)
        figures.ratio("draw and mask 40 chars at 64 px", ours / glyphs,
                      "the time of FreeType loading and rendering the same 40 glyphs alone");
    if (redraw > 0 && ours > 0) {
        figures.ratio("start-up redraw of 2 groups' subtitles (OSD job)", redraw * 1000.0 / ours,
                      "the time of one draw and mask");
        figures.ratio("share of the start-up redraw that holds the main loop", held / redraw,
                      "the redraw's whole time (the drawing runs off the loop)");
        figures.value("main loop held per start-up redraw", held, "ms", "absolute");
    }
    benchmark::Shutdown();
    return 0;
}
