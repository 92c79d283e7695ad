// Parameter saving against its references, measured in the same run:
// packing a parameter directory of about 8 MB of JSON (profile, zip into
// persistent storage, fsync, rename, read-back verification, pruning)
// against zlib deflate (level 8) plus a plain write and fsync of the same
// bytes; and the main-loop hold of a worst-case save-all snapshot against
// the save thread's own share of that batch (serialise, CRC, atomic
// writes). Prints ratios.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/BaseSaveParam.h"
#include "params/ParamFileOps.h"

namespace fs = std::filesystem;

namespace {

// Fills the device record to its limits: every bind and group id with many
// ports, a long IP source list. Its basic file is about 8 MB of JSON.
void fillWorstCase() {
    CBasicData& d = getDeviceSimulatorHelper()->getDeviceParam();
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
        CSaveAllParam all(job, work);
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
    for (auto _ : state) {
        CSaveMonitorBaseParam writer(job, d.work);
        writer.setPackageDir(d.packages);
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

// What the main loop is held for: the snapshot of a save-all.
void BM_SnapshotLoopHold(benchmark::State& state) {
    BenchDirs& d = dirs();
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    for (auto _ : state) {
        CSaveAllParam all(job, d.root + "/snap");
        all.takeSnapshot();
        state.PauseTiming();
        all.saveParam(false, 0);  // keeps the staging directories from piling up
        state.ResumeTiming();
    }
}

// The save thread's share of the same batch (serialise, CRC, atomic writes, swap).
void BM_SnapshotWriteOnSaveThread(benchmark::State& state) {
    BenchDirs& d = dirs();
    SSaveParamJob job;
    job.type = ESaveParamType_All;
    for (auto _ : state) {
        state.PauseTiming();
        CSaveAllParam all(job, d.root + "/snap");
        all.takeSnapshot();
        state.ResumeTiming();
        all.saveParam(false, 0);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& prefix) const {
        for (const auto& [name, t] : m_times)
            if (name.rfind(prefix, 0) == 0) return t;
        return 0;
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

BENCHMARK(BM_PackParamDir)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZlibDeflateWriteFsync)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotLoopHold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnapshotWriteOnSaveThread)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("JSON in the parameter directory: %zu bytes\n", dirs().bytes.size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pack = reporter.time("BM_PackParamDir"), deflate = reporter.time("BM_ZlibDeflateWriteFsync");
    const double hold = reporter.time("BM_SnapshotLoopHold"), write = reporter.time("BM_SnapshotWriteOnSaveThread");
    std::printf("\nRatios:\n");
    if (pack > 0 && deflate > 0)
        std::printf("  %-62s %8.4fx\n", "packing vs deflate+write+fsync (reference time / our time)", deflate / pack);
    if (hold > 0 && write > 0)
        std::printf("  %-62s %8.4fx\n", "loop hold of the snapshot / save-thread share of the batch", hold / write);
    std::printf("  %-62s %8.2f ms\n", "loop hold of a worst-case save-all snapshot", hold);
    benchmark::Shutdown();
    return 0;
}
