#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/KernelFiles.h"
#include "platform/Platform.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

using testsupport::TempDataRoot;

TEST(Platform, PathsResolveUnderTheDataRoot) {
    TempDataRoot root;
    EXPECT_TRUE(platform::isDevelopmentMode());
    EXPECT_EQ(platform::resolvePath("/data/local/videoProcessor/logs"),
              root.path() + "/data/local/videoProcessor/logs");
    EXPECT_EQ(platform::resolvePath("/dev/ttyS0"), root.path() + "/dev/ttyS0");
}

TEST(Platform, WithoutDataRootPathsStayAsTheyAre) {
    const char* prev = std::getenv("TAMRIK_ROOT");
    std::string saved = prev ? prev : "";
    ::unsetenv("TAMRIK_ROOT");
    EXPECT_FALSE(platform::isDevelopmentMode());
    EXPECT_EQ(platform::resolvePath("/dev/ttyS0"), "/dev/ttyS0");
    if (prev) ::setenv("TAMRIK_ROOT", saved.c_str(), 1);
}

TEST(Platform, KernelFilesPreferTheTestsCopy) {
    TempDataRoot root;
    EXPECT_EQ(platform::resolveKernelPath("/proc/stat"), "/proc/stat");
    root.writeFile("/proc/stat", "cpu 1 2 3 4\n");
    EXPECT_EQ(platform::resolveKernelPath("/proc/stat"), root.at("/proc/stat"));
}

// A device file removed from the data root is missing, as on a device that
// lacks it: the machine's own thermal zone or mount table never stands in.
// Only the machine's load and memory fall back to its own files.
TEST(Platform, DeviceFilesComeFromTheDataRootOnly) {
    TempDataRoot root;
    for (const char* file : {"/sys/devices/virtual/thermal/thermal_zone0/temp", "/proc/mounts",
                             "/sys/class/drm/card0-HDMI-A-1/status", "/dev/pg_fan1_device"}) {
        EXPECT_EQ(platform::resolveKernelPath(file), root.at(file)) << file;
    }
    EXPECT_EQ(platform::resolveKernelPath("/proc/meminfo"), "/proc/meminfo");
}

TEST(Platform, DevelopmentModeRecordsInsteadOfChangingTheHost) {
    TempDataRoot root;
    EXPECT_EQ(platform::runShellCommand("ip link set br0 down"), 0);
    EXPECT_EQ(platform::runShellCommand("ifconfig eth0 up"), 0);
    EXPECT_EQ(platform::recordedShellCommands(),
              (std::vector<std::string>{"ip link set br0 down", "ifconfig eth0 up"}));

    EXPECT_TRUE(platform::setProcessRealtimeFifoMax());
    std::string err;
    EXPECT_TRUE(platform::setCurrentThreadFifoPriority(99, &err));
    EXPECT_TRUE(platform::setSystemClock(1700000000));
    auto actions = platform::recordedActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2], "settimeofday 1700000000");
}

TEST(Platform, SystemPropertiesLiveInAFile) {
    TempDataRoot root;
    EXPECT_EQ(platform::getSystemProperty("persist.net.eth0.mode"), "");
    EXPECT_TRUE(platform::setSystemProperty("persist.net.eth0.mode", "static"));
    EXPECT_TRUE(platform::setSystemProperty("persist.net.eth0.staticinfo", "192.168.1.10/24"));
    EXPECT_TRUE(platform::setSystemProperty("persist.net.eth0.mode", "dhcp"));
    EXPECT_EQ(platform::getSystemProperty("persist.net.eth0.mode"), "dhcp");
    EXPECT_EQ(platform::getSystemProperty("persist.net.eth0.staticinfo"), "192.168.1.10/24");
}

// The mount table as a FIFO (a failing disk's table the kernel is slow to
// give): the readings' read returns at once with nothing, the watcher's waiting read takes
// what the writer sends once it comes.
TEST(Platform, TheWaitingKernelReadTakesWhatAFifoGivesTheOtherFailsAtOnce) {
    TempDataRoot root;
    root.writeFile("/proc/mounts", "");  // its folder
    const std::string path = root.at("/proc/mounts");
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(platform::readKernelFile("/proc/mounts", 4096).text.empty());  // at once, nothing

    platform::KernelText waited;
    std::thread reader([&] { waited = platform::readKernelFileWaiting("/proc/mounts", 4096); });
    int writer = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // once the reader is inside
        return writer >= 0;
    }));
    const std::string table = "/dev/sda1 /mnt/media_rw/A vfat rw 0 0\n";
    EXPECT_EQ(::write(writer, table.data(), table.size()), static_cast<ssize_t>(table.size()));
    ::close(writer);
    reader.join();
    EXPECT_EQ(waited.status, platform::EKernelRead::ok);
    EXPECT_EQ(waited.text, table);
}
