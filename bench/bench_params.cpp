// Parameter saving against its references, measured in the same run:
// packing a parameter directory of about 8 MB of JSON (profile, zip into
// persistent storage, fsync, rename, read-back verification, pruning)
// against zlib deflate (level 8) plus a plain write and fsync of the same
// bytes; and the main-loop hold of a worst-case save-all snapshot against
// the save thread's own share of that batch (serialise, CRC, atomic
// writes); the full save of a worst-case model (the record above plus 2
// output groups x 128 preset scenes x 32 layers) against zlib deflate plus
// plain writes of the same bytes; and the power-on load of that package
// against zlib inflate plus plain reads of it, beside what parsing alone and
// the package's MD5 alone cost. Prints ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "platform/Log.h"
#include "params/load/LoadParam.h"
#include "params/json/ParamDom.h"
#include "params/directory/ParamFileOps.h"
#include "params/package/PackageMemory.h"
#include "params/save/SaveProcessorParamThread.h"
#include "util/Md5.h"

#include "BenchFigures.h"
#include "support/ProcessModel.h"

namespace fs = std::filesystem;

namespace {

// Fills the device record to its limits: every bind and group id with many
// ports, a long IP source list. Its basic file is about 8 MB of JSON.
void fillWorstCase() {
    CBasicData& d = testsupport::processModel().getDeviceParam();
    std::vector<SInputBindInfo> binds(255);
    for (size_t i = 0; i < binds.size(); ++i) {
        binds[i].bind_id = static_cast<uint8_t>(i + 1);
        std::snprintf(binds[i].bind_name, sizeof(binds[i].bind_name), "bind %zu", i);
        SInputBindPort p;
        p.bind_input_slot = static_cast<uint16_t>(i);
        p.bind_pos_width = 1920;
        p.bind_pos_height = 1080;
        binds[i].port_info_vector.assign(64, p);
    }
    d.setInputBinds(binds);
    std::vector<SInputGroupInfo> groups(255);
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i].group_id = static_cast<uint8_t>(i + 1);
        std::snprintf(groups[i].group_name, sizeof(groups[i].group_name), "group %zu", i);
        groups[i].port_info_vector.assign(64, SInputGroupPort{});
    }
    d.setInputGroups(groups);
    d.getIpcList().clear();
    for (uint16_t i = 1; i <= 5000; ++i) {
        SIpcInfo info;
        info.IpcInfoID = i;
        std::snprintf(info.IpcInfoName, sizeof(info.IpcInfoName), "camera %u", i);
        std::snprintf(info.IpcInfoUrl, sizeof(info.IpcInfoUrl), "rtsp://10.0.%u.%u/stream", i / 256, i % 256);
        d.getIpcList().addIpcInfo(info);
    }
}

struct BenchDirs {
    std::string root, work, packages, reference;
    std::string bytes;  // every file of the working directory, concatenated
    BenchDirs() {
        std::string tmpl = (fs::temp_directory_path() / "tamrik-params-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        work = root + "/work";
        packages = root + "/packages";
        reference = root + "/reference";
        fs::create_directories(packages);
        fs::create_directories(reference);
        fillWorstCase();
        SSaveParamJob job;
        job.type = ESaveParamType_All;
        CSaveAllParam all(job, work, testsupport::processModel());
        all.takeSnapshot();
        all.saveParam(false, 0);
        for (const auto& rel : COpProcessorParamFile::listRegularFilesSorted(work)) {
            std::FILE* f = std::fopen((work + "/" + rel).c_str(), "rb");
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
            std::fclose(f);
        }
    }
    ~BenchDirs() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

BenchDirs& dirs() {
    static BenchDirs d;
    return d;
}

void BM_PackParamDir(benchmark::State& state) {
    BenchDirs& d = dirs();
    SSaveParamJob job;
    job.type = ESaveParamType_MonitorBase;
    uint32_t count = 0;
    // One memory across the saves, as the save thread hands its writers.
    parampackage::CPackageMemory memory;
    for (auto _ : state) {
        CSaveMonitorBaseParam writer(job, d.work);
        writer.setPackageDir(d.packages);
        writer.setPackageMemory(memory);
        if (writer.packParamDir(count++, false).empty()) state.SkipWithError("packing failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.bytes.size()));
}

void BM_ZlibDeflateWriteFsync(benchmark::State& state) {
    BenchDirs& d = dirs();
    std::vector<Bytef> out(compressBound(static_cast<uLong>(d.bytes.size())));
    const std::string path = d.reference + "/deflated";
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(d.bytes.data()), static_cast<uLong>(d.bytes.size()),
                  8);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, out.data(), n) != static_cast<ssize_t>(n) || ::fsync(fd) != 0) {
            state.SkipWithError("reference write failed");
        }
        ::close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.bytes.size()));
}

struct GroupBenchDirs;
GroupBenchDirs& groupDirs();

// What the main loop is held for: the snapshot of a save-all (or, with
// backup set, of a backup) of the worst-case model.
void snapshotLoopHold(benchmark::State& state, bool backup) {
    BenchDirs& d = dirs();
    groupDirs();  // the worst-case groups are in the model
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    for (auto _ : state) {
        state.PauseTiming();
        auto all = std::make_unique<CSaveAllParam>(job, d.root + "/snap", testsupport::processModel());
        all->setIsBackup(backup);
        state.ResumeTiming();
        all->takeSnapshot();
        state.PauseTiming();
        all->saveParam(false, 0);  // keeps the staging directories from piling up
        all.reset();
        state.ResumeTiming();
    }
}

void BM_SnapshotLoopHold(benchmark::State& state) { snapshotLoopHold(state, false); }
void BM_BackUpSnapshotLoopHold(benchmark::State& state) { snapshotLoopHold(state, true); }

// The export's part on the loop: the image library's export record.
void BM_ExportSnapshotLoopHold(benchmark::State& state) {
    groupDirs();
    for (auto _ : state) {
        const SImageLibInfo& info = testsupport::processModel().getDeviceParam().getImageLibInfo();
        SImageLibExport imageLib{info.getPackZipState(), info.getExportZipPath()};
        benchmark::DoNotOptimize(imageLib);
    }
}

// The save thread's share of the same batch (serialise, CRC, atomic writes, swap).
void BM_SnapshotWriteOnSaveThread(benchmark::State& state) {
    BenchDirs& d = dirs();
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    for (auto _ : state) {
        state.PauseTiming();
        CSaveAllParam all(job, d.root + "/snap", testsupport::processModel());
        all.takeSnapshot();
        state.ResumeTiming();
        all.saveParam(false, 0);
    }
}

// Two output groups, each with 32 layers and 128 non-empty preset scenes of
// 32 layers.
void fillWorstCaseGroups() {
    CDeviceSimulatorHelper* helper = &testsupport::processModel();
    helper->initDoubleCanvasGroups();
    for (COutputGroup* g : helper->getOutputGroups()) {
        std::vector<SOGLayerInfo> layers(32);
        for (size_t i = 0; i < layers.size(); ++i) {
            layers[i].layerId = static_cast<int32_t>(COutputGroupLayers::kFirstLayerId + i);
            layers[i].resoureID = kLayerNoResource;
            layers[i].width = 1920;
            layers[i].height = 1080;
        }
        g->layers().setOGLayers(layers);
        std::vector<SPresetSceneInfo> scenes(COutputGroupPresets::kPresetSceneCount);
        for (size_t i = 0; i < scenes.size(); ++i) {
            scenes[i].setId(static_cast<uint16_t>(i));
            scenes[i].setResourceNull(false);
            scenes[i].setName("preset scene " + std::to_string(i));
            SPresetSceneOGInfo og;
            og.layers = layers;
            scenes[i].setPresetSceneOGInfo(og);
        }
        g->presets().setPresetScenes(scenes);
    }
}

// A full save of the worst-case model and the package it makes.
struct GroupBenchDirs {
    std::string root, work, packages, reference, unpack;
    std::string package;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    std::vector<Bytef> deflated;
    size_t total = 0;
    GroupBenchDirs() {
        root = dirs().root + "/groups";
        work = root + "/work";
        packages = root + "/packages";
        reference = root + "/reference";
        unpack = root + "/unpack";
        fs::create_directories(packages);
        fs::create_directories(reference);
        fillWorstCaseGroups();
        // A copy of its own: later saves prune the package directory.
        const std::string saved = fullSave(0);
        fs::create_directories(root + "/load-packages");
        package = root + "/load-packages/" + fs::path(saved).filename().string();
        fs::copy_file(saved, package, fs::copy_options::overwrite_existing);
        for (const auto& rel : COpProcessorParamFile::listRegularFilesSorted(work)) {
            std::FILE* f = std::fopen((work + "/" + rel).c_str(), "rb");
            std::string bytes;
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
            std::fclose(f);
            total += bytes.size();
            files.emplace_back(rel, std::move(bytes));
        }
        std::string all;
        for (const auto& f : files) all += f.second;
        deflated.resize(compressBound(static_cast<uLong>(all.size())));
        uLongf n = static_cast<uLongf>(deflated.size());
        compress2(deflated.data(), &n, reinterpret_cast<const Bytef*>(all.data()), static_cast<uLong>(all.size()), 8);
        deflated.resize(n);
    }
    // Snapshot, every file written and the package made, as the save thread does.
    std::string fullSave(uint32_t count) {
        SSaveParamJob job;
        job.type = ESaveParamType_All;
        CSaveAllParam all(job, work, testsupport::processModel());
        all.setPackageDir(packages);
        all.takeSnapshot();
        all.saveParam(true, count);
        return all.lastPackage();
    }
};

GroupBenchDirs& groupDirs() {
    static GroupBenchDirs d;
    return d;
}

void BM_FullSaveWorstCase(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    uint32_t count = 1;
    for (auto _ : state) {
        if (d.fullSave(count++).empty()) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}

// zlib deflate of the same bytes and a plain write of every file.
void BM_DeflatePlainWrites(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    std::string all;
    for (const auto& f : d.files) all += f.second;
    std::vector<Bytef> out(compressBound(static_cast<uLong>(all.size())));
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(all.data()), static_cast<uLong>(all.size()), 8);
        size_t i = 0;
        for (const auto& f : d.files) {
            const std::string path = d.reference + "/f" + std::to_string(i++);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, f.second.data(), f.second.size()) != static_cast<ssize_t>(f.second.size())) {
                state.SkipWithError("reference write failed");
            }
            ::close(fd);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}

void BM_PowerOnLoadWorstCase(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    const std::string packages = d.root + "/load-packages";
    SSaveThreadEnv env;
    // The benchmark's thread plays the model's.
    CInlineLoopDoor modelTurns;
    env.model = &testsupport::processModel();
    env.loop = &modelTurns;
    env.nowMs = [] { return int64_t(0); };
    env.isReady = [] { return false; };
    env.workDir = d.root + "/load-work";
    env.packageDir = packages;
    CSaveProcessorParamThread thread(env);
    // Running, as in the service: it deletes the working directory each load replaces.
    thread.start();
    for (auto _ : state) {
        CLoadAllParam loader(testsupport::processModel(), &modelTurns);
        loader.setSaveThread(&thread);
        loader.setPackageDir(packages);
        loader.setUnpackDir(d.unpack);
        if (!loader.powerOnLoadParam()) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}

// zlib inflate of the same bytes and a plain read of the package.
void BM_InflatePlainReads(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    std::vector<Bytef> out(d.total);
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(d.package.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = 0;
        while (fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0) benchmark::DoNotOptimize(buffer.data());
        if (fd >= 0) ::close(fd);
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, d.deflated.data(), static_cast<uLong>(d.deflated.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}

// What parsing alone costs: every parameter file of the package through the
// parser its loader uses, one after the other.
void BM_ParseParameterFiles(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    for (auto _ : state) {
        for (const auto& f : d.files) {
            if (f.first.size() < 5 || f.first.compare(f.first.size() - 5, 5, ".json") != 0) continue;
            if (CBaseLoadParam::isDocumentFile(f.first)) {
                CParamDoc doc;
                benchmark::DoNotOptimize(doc.parse(f.second, f.second.capacity() - f.second.size()));
            } else {
                nlohmann::json doc = nlohmann::json::parse(f.second, nullptr, false);
                benchmark::DoNotOptimize(doc);
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}

// The digest every verified load takes over every unpacked byte, in path
// order (the package's check): one sequential MD5, the floor under a load
// that verifies, however fast it parses.
void BM_Md5OfTheUnpackedBytes(benchmark::State& state) {
    GroupBenchDirs& d = groupDirs();
    for (auto _ : state) {
        CMd5 md5;
        for (const auto& f : d.files) md5.update(f.second.data(), static_cast<uint32_t>(f.second.size()));
        benchmark::DoNotOptimize(md5.toHexString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.total));
}


}  // namespace

BENCHMARK(BM_PackParamDir)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZlibDeflateWriteFsync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BackUpSnapshotLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportSnapshotLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotWriteOnSaveThread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FullSaveWorstCase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeflatePlainWrites)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PowerOnLoadWorstCase)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5OfTheUnpackedBytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InflatePlainReads)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseParameterFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Everything the save and load touch stays under a data root of its own.
    std::string dataRoot = (fs::temp_directory_path() / "tamrik-params-bench-root-XXXXXX").string();
    if (std::getenv("TAMRIK_ROOT") == nullptr && ::mkdtemp(dataRoot.data()) != nullptr) {
        ::setenv("TAMRIK_ROOT", dataRoot.c_str(), 1);
    }
    // The load's and save's info lines would bury the figures.
    logging::setLevel(logging::Level::warn);
    // The process model the code measured still reads by its old names.
    testsupport::processModel();
    benchmark::Initialize(&argc, argv);
    std::printf("JSON in the parameter directory: %zu bytes\n", dirs().bytes.size());
    benchfig::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pack = reporter.time("BM_PackParamDir"), deflate = reporter.time("BM_ZlibDeflateWriteFsync");
    const double hold = reporter.time("BM_SnapshotLoopHold"), write = reporter.time("BM_SnapshotWriteOnSaveThread");
    const double save = reporter.time("BM_FullSaveWorstCase"), writes = reporter.time("BM_DeflatePlainWrites");
    const double load = reporter.time("BM_PowerOnLoadWorstCase"), reads = reporter.time("BM_InflatePlainReads");
    const double parse = reporter.time("BM_ParseParameterFiles"), md5 = reporter.time("BM_Md5OfTheUnpackedBytes");
    std::printf("\nworst-case model: %zu bytes of parameter files, package %lld bytes (%.1f:1)\n", groupDirs().total,
                static_cast<long long>(fs::file_size(groupDirs().package)),
                double(groupDirs().total) / double(fs::file_size(groupDirs().package)));
    // Speeds as reference time / our time: above 1 is faster than the reference.
    benchfig::Figures figures("bench_params");
    if (pack > 0 && deflate > 0)
        figures.ratio("packing the parameter directory", deflate / pack,
                      "the speed of zlib deflating the same files, writing and syncing them");
    if (hold > 0 && write > 0)
        figures.ratio("main loop hold of the save-all snapshot", hold / write,
                      "the time the save thread then spends on the batch");
    figures.value("main loop hold of a worst-case save-all snapshot", hold, "ms", "absolute", benchfig::atMost(5));
    figures.value("main loop hold of a worst-case backup snapshot", reporter.time("BM_BackUpSnapshotLoopHold"), "ms",
                  "absolute", benchfig::atMost(5));
    figures.value("main loop hold of an export snapshot", reporter.time("BM_ExportSnapshotLoopHold"), "ms", "absolute",
                  benchfig::atMost(5));
    if (save > 0 && writes > 0)
        figures.ratio("full save of the worst-case model", writes / save,
                      "the speed of deflating and writing the same files plainly", benchfig::atLeast(0.5));
    if (load > 0 && reads > 0)
        figures.ratio("power-on load of the worst-case package", reads / load,
                      "the speed of inflating the package and reading its files plainly", benchfig::atLeast(0.25));
    // The time the device's start-up spends on it, before it is ready: the
    // ratio above is the project's aim, which the parse alone (below) keeps
    // out of reach.
    if (load > 0) figures.value("power-on load of the worst-case package", load, "ms", "absolute");
    if (parse > 0 && reads > 0)
        figures.ratio("parsing the files alone, one after another", reads / parse,
                      "the speed of inflating the package and reading its files plainly");
    if (md5 > 0 && reads > 0)
        figures.ratio("the package's MD5 alone (a verified load's ceiling)", reads / md5,
                      "the speed of inflating the package and reading its files plainly");
    double loads[3] = {};
    if (::getloadavg(loads, 3) == 3) std::printf("load average %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    benchmark::Shutdown();
    std::error_code ec;
    if (std::getenv("TAMRIK_ROOT") != nullptr && std::string(std::getenv("TAMRIK_ROOT")) == dataRoot) {
        fs::remove_all(dataRoot, ec);
    }
    return 0;
}
