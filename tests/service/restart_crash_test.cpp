// Power lost while the service saves: the service is killed (SIGKILL) at a
// moment of its save of everything, told by what the save does to the
// package directory, then started again on the same data root. Each case
// first checks that the kill landed at its moment; then every package left
// behind verifies, and the power-on load takes the newest one (the last
// completed save); a half-written package is never loaded, and a kill
// during a later save keeps the good package of the one before.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "params/save/BaseSaveParam.h"
#include "params/directory/ParamFileOps.h"
#include "support/HostClient.h"
#include "support/ServiceFixture.h"

using P = COpProcessorParamFile;
using testsupport::ServiceFixture;

namespace {

using testsupport::kPackageDir;
constexpr const char* kDefaults = "process: load param faild, init default param!";

struct PackageDir {
    std::vector<std::string> packages;  // whole packages
    std::vector<std::string> partial;   // packages still under their temporary name
};

PackageDir listPackageDir(const ServiceFixture& service) {
    PackageDir out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(service.root().at(kPackageDir), ec)) {
        const std::string name = entry.path().filename().string();
        if (P::isTempName(name)) {
            out.partial.push_back(entry.path().string());
        } else if (entry.path().extension() == ".zip") {
            out.packages.push_back(entry.path().string());
        }
    }
    return out;
}

// Watches the package directory; waitFor returns once an entry whose name
// passes the test is created (or moved in), false after the timeout.
class PackageDirWatch {
public:
    explicit PackageDirWatch(const std::string& dir) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        std::filesystem::create_directories(dir);
        if (m_fd >= 0) m_ok = ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    }
    ~PackageDirWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PackageDirWatch(const PackageDirWatch&) = delete;
    PackageDirWatch& operator=(const PackageDirWatch&) = delete;

    bool ok() const { return m_ok; }

    bool waitFor(const std::function<bool(const std::string&)>& wanted, int timeoutMs = testsupport::kEventWaitMs) {
        alignas(inotify_event) char buffer[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && wanted(event->name)) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

private:
    int m_fd;
    bool m_ok = false;
};

bool isPartialName(const std::string& name) { return P::isTempName(name); }
bool isPackageName(const std::string& name) { return !P::isTempName(name) && name.size() > 4 && name.ends_with(".zip"); }

// A device name sent by a host: the basic settings are saved again.
std::vector<uint8_t> deviceNameFrame() {
    std::vector<uint8_t> frame = {0x11, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0xFF,
                                  0xFF, 0x04, 0x00, 0x84, 0x01, 0x00, 0x00, 0x00};
    const std::string name = "Test";
    frame.insert(frame.end(), name.begin(), name.end());
    frame.resize(16 + 64, 0);
    return frame;
}

enum class Moment {
    SaveQueued,         // the device is ready, the save waits out its quiet time
    PackingFirstSave,   // the first package is being written under its temporary name
    FirstPackageStored, // the first package has its name
    PackingNextSave,    // a later save is packing, the first package stored
};

struct KillCase {
    const char* name;
    Moment moment;
    size_t packagesAtKill;  // whole packages on disk once the service is dead
    bool partialAtKill;     // a package left under its temporary name
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class RestartService : public ::testing::TestWithParam<KillCase> {};

}  // namespace

TEST_P(RestartService, AKillDuringASaveNeverCostsTheGoodPackage) {
    const KillCase& c = GetParam();
    ServiceFixture service;
    PackageDirWatch watch(service.root().at(kPackageDir));
    ASSERT_TRUE(watch.ok());
    // No package to load: the defaults are loaded and saved.
    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog(kDefaults)) << service.logText();
    ASSERT_TRUE(service.waitForLog("setDeviceParamReady ready")) << service.logText();

    std::string good;
    switch (c.moment) {
        case Moment::SaveQueued: break;
        case Moment::PackingFirstSave: ASSERT_TRUE(watch.waitFor(isPartialName)) << service.logText(); break;
        case Moment::FirstPackageStored: ASSERT_TRUE(watch.waitFor(isPackageName)) << service.logText(); break;
        case Moment::PackingNextSave: {
            ASSERT_TRUE(watch.waitFor(isPackageName)) << service.logText();
            // The first save is over once its package verifies in place.
            ASSERT_TRUE(testsupport::waitUntil([&] {
                const PackageDir dir = listPackageDir(service);
                return dir.packages.size() == 1 && dir.partial.empty() &&
                       parampackage::verifyPackage(dir.packages.front());
            })) << service.logText();
            good = listPackageDir(service).packages.front();
            testsupport::HostClient udp;
            ASSERT_TRUE(udp.openUdp(service.udpPort()));
            ASSERT_TRUE(udp.send(deviceNameFrame()));
            ASSERT_TRUE(service.waitForLog("SSetDeviceName name=Test")) << service.logText();
            ASSERT_TRUE(watch.waitFor(isPartialName)) << service.logText();
            break;
        }
    }
    ::kill(service.pid(), SIGKILL);
    service.stop();

    // The kill landed at its moment.
    const PackageDir atKill = listPackageDir(service);
    ASSERT_EQ(atKill.packages.size(), c.packagesAtKill) << service.logText();
    ASSERT_EQ(!atKill.partial.empty(), c.partialAtKill) << service.logText();
    if (!good.empty()) {
        EXPECT_EQ(atKill.packages, std::vector<std::string>{good});
    }

    std::string newest;
    for (const std::string& p : atKill.packages) {
        EXPECT_TRUE(parampackage::verifyPackage(p)) << p;
        if (newest.empty() || P::parseFileIdx(p) > P::parseFileIdx(newest)) newest = p;
    }

    ASSERT_TRUE(service.start()) << service.logText();
    ASSERT_TRUE(service.waitForLog("powerOnLoadParam end")) << service.logText();
    if (newest.empty()) {
        EXPECT_TRUE(service.waitForLog(kDefaults)) << service.logText();
    } else {
        // The defaults would follow the end line at once; the next step
        // of the job (the OSD redraw) comes after them.
        ASSERT_TRUE(service.waitForLog("initOsd: init osd start")) << service.logText();
        const std::string log = service.logText();
        EXPECT_NE(log.find("load param file success: " + newest), std::string::npos) << log;
        EXPECT_EQ(log.find(kDefaults), std::string::npos) << log;
    }
    EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(KillMoments, RestartService,
                         ::testing::Values(KillCase{"SaveQueued", Moment::SaveQueued, 0, false},
                                           KillCase{"PackingFirstSave", Moment::PackingFirstSave, 0, true},
                                           KillCase{"FirstPackageStored", Moment::FirstPackageStored, 1, false},
                                           KillCase{"PackingNextSave", Moment::PackingNextSave, 1, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });
