// What checking and unpacking a package may cost: entries stream through the
// digests (no entry is held whole), and a small package whose entries
// inflate to far more than it holds is refused before anything is written,
// while any package the writer makes, however repetitive, verifies.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>

#include "model/state/DeviceSimulatorHelper.h"
#include "params/save/BaseSaveParam.h"
#include "params/SaveTestFixture.h"
#include "support/FailingAlloc.h"
#include "support/OwnModel.h"

namespace fs = std::filesystem;
using paramtest::SaveFixture;

// Under a sanitizer its allocator reports every allocation (malloc's too) to
// a hook; elsewhere the tests' one operator new (support/FailingAlloc.h)
// keeps the largest.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PARAMS_TEST_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PARAMS_TEST_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef PARAMS_TEST_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

[[maybe_unused]] void onMalloc(const volatile void*, size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
[[maybe_unused]] void onFree(const volatile void*) {}

// The largest single allocation made while work runs.
bool largestAllocationDuring(const std::function<void()>& work, size_t& largest) {
#ifdef PARAMS_TEST_ALLOCATION_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    if (!installed) return false;
    g_largest = 0;
    g_watching = true;
    work();
    g_watching = false;
    largest = g_largest.load();
#else
    testalloc::watchLargest(true);
    work();
    testalloc::watchLargest(false);
    largest = testalloc::largestWatched();
#endif
    return true;
}

}  // namespace

namespace {

class PackageCost : public SaveFixture {
protected:
    // The working directory of a saved batch plus one file of the given size
    // (a hole: zeros), packed as the writer packs.
    std::string packWith(const std::string& rel, off_t size, const std::string& name) {
        thread->requestSave({ESaveKind::Basic});
        now += 3000;
        thread->runPendingIfReady();
        const std::string dir = root.path() + "/" + name + "-dir";
        fs::remove_all(dir);
        fs::copy(thread->workDir(), dir, fs::copy_options::recursive);
        const std::string big = dir + "/" + rel;
        fs::create_directories(fs::path(big).parent_path());
        paramtest::writeFile(big, "");
        EXPECT_EQ(::truncate(big.c_str(), size), 0);
        SSaveParamJob job;
        job.type = ESaveParamType_MonitorBase;
        CSaveMonitorBaseParam writer(job, dir);
        const std::string package = root.path() + "/" + name + ".zip";
        EXPECT_TRUE(writer.packDirWithProfile(package));
        return package;
    }

    // Makes the entry declare `size` bytes in both its headers.
    static void forgeEntrySize(const std::string& package, const std::string& name, uint32_t size) {
        std::string bytes = paramtest::readFile(package);
        struct Header {
            const char* signature;
            size_t nameLengthAt, nameAt, sizeAt;
        };
        for (const Header& h : {Header{"PK\x03\x04", 26, 30, 22}, Header{"PK\x01\x02", 28, 46, 24}}) {
            for (size_t at = bytes.find(h.signature, 0, 4); at != std::string::npos; at = bytes.find(h.signature, at + 4, 4)) {
                const size_t length = uint8_t(bytes[at + h.nameLengthAt]) | uint8_t(bytes[at + h.nameLengthAt + 1]) << 8;
                if (bytes.compare(at + h.nameAt, length, name) != 0) continue;
                for (int i = 0; i < 4; ++i) bytes[at + h.sizeAt + i] = char(size >> (8 * i));
            }
        }
        paramtest::writeFile(package, bytes);
    }
};

// Monitoring settings of users with 1 MB of text each deflate near
// deflate's limit: a package written with them must still verify and load,
// or no later save lands.
TEST_F(PackageCost, APackageOfRepetitiveTextStillSavesAndLoads) {
    std::string text = "{";
    for (int user = 0; user < 8; ++user) {
        text += (user > 0 ? ",\"u" : "\"u") + std::to_string(user) + "\":{\"note\":\"" + std::string(1000000, 'x') + "\"}";
    }
    text += "}";
    thread->onMonitorSaveParams(text);
    now += 3000;
    ASSERT_TRUE(thread->runPendingIfReady());
    ASSERT_EQ(packages().size(), 1u);
    std::string why;
    EXPECT_TRUE(parampackage::verifyPackage(packages().front(), &why)) << why;
    own.state.setMonitorParams("");
    EXPECT_TRUE(powerOn());
    EXPECT_EQ(own.state.getMonitorParams(), text);
}

TEST_F(PackageCost, CheckAndUnpackStreamEveryEntry) {
    // Stored (a ".zip" name), so the archive is as big as the entry.
    const std::string package = packWith("imageLib/imageLibrary.zip", 16 << 20, "large");
    const std::string unpacked = root.path() + "/unpacked";
    bool verified = false, unpackedOk = false;
    size_t largest = 0;
    if (!largestAllocationDuring([&] { verified = parampackage::verifyPackage(package); }, largest)) {
        GTEST_SKIP() << "the sanitizer's allocation hooks are not there";
    }
    EXPECT_TRUE(verified);
    EXPECT_LT(largest, size_t(1) << 20) << "a 16 MiB entry was held in memory";
    largestAllocationDuring([&] { unpackedOk = parampackage::unpackVerifiedPackage(package, unpacked); }, largest);
    EXPECT_TRUE(unpackedOk);
    EXPECT_LT(largest, size_t(1) << 20) << "a 16 MiB entry was held in memory";
    EXPECT_EQ(fs::file_size(unpacked + "/imageLib/imageLibrary.zip"), uintmax_t(16) << 20);
}

TEST_F(PackageCost, AnEntryInflatingFarBeyondThePackageIsRefused) {
    // An entry of a few KiB declaring 64 MiB: more than deflate can give
    // from the whole archive, so only a forged archive declares it.
    const std::string package = packWith("bomb.txt", 1 << 20, "bomb");
    forgeEntrySize(package, "bomb.txt", 64u << 20);
    ASSERT_LT(fs::file_size(package), uintmax_t(1) << 20);
    std::string why;
    EXPECT_FALSE(parampackage::verifyPackage(package, &why));
    EXPECT_NE(why.find("inflate"), std::string::npos) << why;
    const std::string unpacked = root.path() + "/unpacked";
    EXPECT_FALSE(parampackage::unpackVerifiedPackage(package, unpacked));
    EXPECT_FALSE(fs::exists(unpacked + "/bomb.txt")) << "nothing is written from a refused package";
    // Newest in the package directory: power-on passes over it to the saved one.
    fs::copy_file(package, thread->packageDir() + "/2030-01-01 00-00-00_idx99.zip");
    EXPECT_TRUE(powerOn());
    EXPECT_FALSE(fs::exists(thread->workDir() + "/bomb.txt"));
}

}  // namespace
