// Utilities against their references, measured in the same run: CRC-32
// (zlib), MD5 (OpenSSL), AES-128-ECB (OpenSSL EVP), the ZIP writer on a
// 50 MB tree of JSON-like files (raw zlib deflate, level 8, same bytes) and
// the ZIP reader (the unzip tool, same archive). Prints speed ratios
// (reference time / our time; 1.0 = as fast as the reference).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/Aes.h"
#include "util/Crc32.h"
#include "util/Md5.h"
#include "util/ZipHelper.h"

#include "BenchFigures.h"

namespace fs = std::filesystem;

namespace {

// Each benchmark of our own code is paired with a reference benchmark that does comparable work on
// the same input, and main divides the two times of each pair. The checksum, digest and cipher
// pairs share one 8 MiB pseudo-random buffer, built on first use and only read afterwards. The ZIP
// pairs share one temporary directory tree, also built on first use and deleted at process exit.
// Fixed seeds make both inputs identical from run to run, so ratios of different runs compare the
// same work. The pairing exists only as name strings in main's table.
const std::vector<uint8_t>& randomBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(8 << 20);
        // The state must start nonzero: xor and shifts turn zero into zero, and the whole buffer
        // would then be zeros.
        uint32_t x = 2463534242u;
        for (auto& v : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<uint8_t>(x);
        }
        return b;
    }();
    return bytes;
}

// A 50 MB tree of JSON-like parameter files, made once per run.
struct BenchTree {
    std::string root;
    std::vector<std::string> contents;  // the same bytes, in memory
    BenchTree() {
        // mkdtemp overwrites the six X characters in place, so it needs this writable string
        // rather than a literal.
        std::string tmpl = (fs::temp_directory_path() / "tamrik-bench-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        uint32_t x = 12345;
        size_t total = 0;
        // The limit is 52,428,800 bytes and a file has at least 200,006, so the loop makes at most
        // 263 files. The total is checked between files, so the last one overshoots the limit.
        for (int f = 0; total < (50u << 20); ++f) {
            std::string text = "{\n  \"outputGroups\": [\n";
            while (text.size() < 200000) {
                // Unsigned overflow wraps, giving the generator modulo 2^32. Multiplier and
                // increment are both odd, so the lowest bit flips on every step and "enabled"
                // simply alternates, starting with false.
                x = x * 1103515245u + 12345u;
                text += "    {\"id\": " + std::to_string(x % 1000) + ", \"name\": \"group" + std::to_string(x % 77) +
                        "\", \"brightness\": " + std::to_string((x >> 8) % 10001) + ", \"enabled\": " +
                        ((x & 1) ? "true" : "false") + ", \"layers\": [" + std::to_string((x >> 4) % 16) + ", " +
                        std::to_string((x >> 12) % 4096) + "]},\n";
            }
            text += "  ]\n}\n";
            // Spreads the files over ten directories by number: file 12 becomes
            // tree/dir2/p12.json. The number keeps names unique.
            const fs::path dir = fs::path(root) / "tree" / ("dir" + std::to_string(f % 10));
            fs::create_directories(dir);
            std::ofstream(dir / ("p" + std::to_string(f) + ".json"), std::ios::binary) << text;
            total += text.size();
            // Must come last, because the move empties the text that the write and the size count
            // above still need.
            contents.push_back(std::move(text));
        }
    }
    // Removes everything under root, including the archive and the directories the reader
    // benchmarks extract into. The error_code overload keeps a failed removal from throwing out of
    // a destructor.
    ~BenchTree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string tree() const { return root + "/tree"; }
    // Lies beside the tree directory, not in it, so the archive never becomes part of its own
    // input.
    std::string archive() const { return root + "/tree.zip"; }
};

BenchTree& benchTree() {
    static BenchTree tree;
    return tree;
}

void BM_CCrc32(benchmark::State& state) {
    const auto& b = randomBytes();
    for (auto _ : state) {
        CCrc32 crc;
        benchmark::DoNotOptimize(crc.update(b.data(), static_cast<uint32_t>(b.size()), true));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& b = randomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, b.data(), static_cast<uInt>(b.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_StreamCrc32(benchmark::State& state) {
    const auto& b = randomBytes();
    std::istringstream in(std::string(b.begin(), b.end()));
    for (auto _ : state) benchmark::DoNotOptimize(calcStreamCrc32(in, 0, b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

// The reference for the stream form: the same stream read in the same
// pieces, folded with zlib directly.
void BM_ZlibStreamCrc32(benchmark::State& state) {
    const auto& b = randomBytes();
    std::istringstream in(std::string(b.begin(), b.end()));
    // 8,388,608 bytes in pieces of 10,240 make 819 full reads and a last one of 2,048.
    std::vector<char> buf(10240);
    for (auto _ : state) {
        // The previous pass ended with eofbit and failbit set. seekg does nothing while failbit is
        // set, so without this clear every pass after the first would read no bytes.
        in.clear();
        in.seekg(0);
        uLong crc = ::crc32(0, Z_NULL, 0);
        // The short last read reports failure although it delivered 2,048 bytes; the gcount test
        // lets them be folded in. The read after it delivers nothing and ends the loop.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(in.gcount()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_CMd5(benchmark::State& state) {
    const auto& b = randomBytes();
    for (auto _ : state) {
        CMd5 md5;
        md5.update(b.data(), static_cast<uint32_t>(b.size()));
        benchmark::DoNotOptimize(md5.toHexString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void BM_OpenSslMd5(benchmark::State& state) {
    const auto& b = randomBytes();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(b.data(), b.size(), digest, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

// A multiple of the 16-byte AES block (65,536 blocks), which the unpadded reference depends on.
constexpr size_t kAesBytes = 1 << 20;

void BM_CAES(benchmark::State& state) {
    std::vector<uint8_t> buf(randomBytes().begin(), randomBytes().begin() + kAesBytes);
    CAES aes;
    for (auto _ : state) {
        aes.Aes(buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAesBytes));
}

void BM_OpenSslAes(benchmark::State& state) {
    std::vector<uint8_t> buf(randomBytes().begin(), randomBytes().begin() + kAesBytes);
    std::vector<uint8_t> out(kAesBytes + 16);
    const unsigned char key[] = "9053917260481935";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int len = 0;
        // Inside the loop, so the reference's key setup is timed on each pass, whereas the CAES
        // object is constructed once before its loop.
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // With whole blocks and no padding this call yields all the output, so no final call is
        // needed.
        EVP_EncryptUpdate(ctx, out.data(), &len, buf.data(), static_cast<int>(buf.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAesBytes));
}

void BM_ZipWriterTree(benchmark::State& state) {
    BenchTree& t = benchTree();
    for (auto _ : state) {
        CZipHelper helper;
        if (!helper.zipDir(t.tree(), t.archive())) state.SkipWithError("zipDir failed");
    }
}

void BM_ZlibDeflate8(benchmark::State& state) {
    BenchTree& t = benchTree();
    std::vector<uint8_t> out(1 << 16);
    z_stream zs{};
    // Negative window bits select raw deflate without zlib header or checksum. The stream is set
    // up once and only reset per file, so its allocation stays outside the timing.
    deflateInit2(&zs, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    for (auto _ : state) {
        size_t produced = 0;
        for (const auto& text : t.contents) {
            deflateReset(&zs);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            zs.avail_in = static_cast<uInt>(text.size());
            int rc = Z_OK;
            // Z_FINISH returns Z_OK while output is still pending because the 64 KiB buffer filled
            // up, and Z_STREAM_END when the file is done. Each round reuses the buffer, so the
            // compressed bytes are counted but not kept.
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&zs, Z_FINISH);
                produced += out.size() - zs.avail_out;
            } while (rc == Z_OK);
        }
        benchmark::DoNotOptimize(produced);
    }
    deflateEnd(&zs);
}

void BM_ZipReaderTree(benchmark::State& state) {
    BenchTree& t = benchTree();
    CZipHelper maker;
    // Packs the archive before the timed loop, so this benchmark also works when a filter leaves
    // out the writer benchmark.
    if (!maker.zipDir(t.tree(), t.archive())) state.SkipWithError("zipDir failed");
    for (auto _ : state) {
        CZipHelper helper;
        if (!helper.unzipFile(t.archive(), t.root + "/ours")) state.SkipWithError("unzipFile failed");
    }
}

void BM_UnzipToolTree(benchmark::State& state) {
    BenchTree& t = benchTree();
    CZipHelper maker;
    if (!maker.zipDir(t.tree(), t.archive())) state.SkipWithError("zipDir failed");
    // From the second pass on the files already exist; -o overwrites them without a prompt that
    // would block the run. The measured time includes starting a shell and the tool.
    const std::string cmd = "unzip -q -o '" + t.archive() + "' -d '" + t.root + "/tool'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    }
}


}  // namespace

BENCHMARK(BM_CCrc32);
BENCHMARK(BM_ZlibCrc32);
BENCHMARK(BM_StreamCrc32);
BENCHMARK(BM_ZlibStreamCrc32);
BENCHMARK(BM_CMd5);
BENCHMARK(BM_OpenSslMd5);
BENCHMARK(BM_CAES);
BENCHMARK(BM_OpenSslAes);
// Both halves of a pair use the same unit and iteration count; keep them equal when changing one.
BENCHMARK(BM_ZipWriterTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibDeflate8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZipReaderTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnzipToolTree)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchfig::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions exactly; the compiler cannot catch a mismatch
    // in these strings.
    const struct {
        const char* label;
        const char* ours;
        const char* reference;
        const char* against;
    } ratios[] = {
        {"CCrc32::update", "BM_CCrc32", "BM_ZlibCrc32", "the speed of zlib's crc32 over the same bytes"},
        {"calcStreamCrc32", "BM_StreamCrc32", "BM_ZlibStreamCrc32", "the speed of zlib's crc32 over the same stream"},
        {"CMd5", "BM_CMd5", "BM_OpenSslMd5", "the speed of OpenSSL's MD5"},
        {"CAES", "BM_CAES", "BM_OpenSslAes", "the speed of OpenSSL's AES-128-ECB"},
        {"ZIP writer (zipDir)", "BM_ZipWriterTree", "BM_ZlibDeflate8", "the speed of raw deflate level 8 of the files"},
        {"ZIP reader (unzipFile)", "BM_ZipReaderTree", "BM_UnzipToolTree", "the speed of the unzip tool"},
    };
    // Reference time / our time: above 1 is faster than the reference.
    benchfig::Figures figures("bench_util");
    for (const auto& r : ratios) {
        const double ours = reporter.time(r.ours), reference = reporter.time(r.reference);
        // Skips a pair unless both times are positive, which also rules out division by zero. With
        // 20 ms for ours and 30 ms for the reference the figure is 1.5.
        if (ours > 0 && reference > 0) figures.ratio(r.label, reference / ours, r.against);
    }
    benchmark::Shutdown();
    return 0;
}
