/*
 * Runs a capture thread that samples temperature, memory, CPU and disk use about every ten seconds
 * and passes the readings to the data handing manager. The base class holds the thread's life
 * cycle: m_running says whether capturing is wanted, m_alive whether a thread exists or is being
 * launched, and m_launchQueued that a launch is due. These change under m_stopMutex. The thread is
 * detached, so whoever destroys the object waits for m_alive to clear instead of joining.
 */
#include "monitor/DeviceDataCaptureThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "core/threads/WorkBoundary.h"
#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorManager.h"
#include "platform/FileSystemStats.h"
#include "platform/KernelFiles.h"
#include "platform/Platform.h"
#include "platform/Locks.h"

namespace {

constexpr const char* kThermalZoneFile = "/sys/devices/virtual/thermal/thermal_zone0/temp";
constexpr int kStepMs = 200;
// 50 steps of 200 ms make a pause of 10 seconds between samples.
constexpr int kStepsPerCycle = 50;

// The signed decimal number after the line's first ':' (blanks skipped).
int64_t devCaptureMeminfoNumber(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    // strtoll skips the blanks and stops at the unit, so "MemTotal:   16384 kB" gives 16384.
    return std::strtoll(line.c_str() + colon + 1, nullptr, 10);
}

}  // namespace

IDataCaptureBase::IDataCaptureBase(MonitorDataCaptureManager* owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

// The derived part is already gone here, so a derived class whose thread uses its own members must
// call endThread in its own destructor; this call then finds no thread to wait for.
IDataCaptureBase::~IDataCaptureBase() { endThread(); }

// Must not be called from the capture thread, which would wait for its own end.
void IDataCaptureBase::endThread() {
    stop();
    platform::UniqueLock lock(m_stopMutex);
    m_stopCond.wait(lock, [this] { return !m_alive; });
}

// True tells the caller to follow with launchThread. After a stop that the running thread has not
// yet noticed, setting m_running again lets that same thread carry on, and no second one is made.
bool IDataCaptureBase::requestStart() {
    platform::LockGuard lock(m_stopMutex);
    m_running.store(true, std::memory_order_release);
    if (m_alive || m_launchQueued) return false;
    m_launchQueued = true;
    return true;
}

bool IDataCaptureBase::launchThread() {
    {
        platform::LockGuard lock(m_stopMutex);
        m_launchQueued = false;
        // A stop may have come between the request and the launch; then no thread is made.
        if (!m_running.load(std::memory_order_acquire) || m_alive) return false;
        // Set before the thread exists, so that endThread waits for it and another start does not
        // launch a second one.
        m_alive = true;
    }
    try {
        threadlaunch::launch(m_name, [this] { threadBody(); }).detach();
        return true;
    } catch (const std::exception& e) {
        // This capture costs its samples only: the service goes on.
        logging::error("{}: no thread for the capture ({}); it stays off until monitoring starts it again", m_name,
                       e.what());
    }
    {
        platform::LockGuard lock(m_stopMutex);
        // Taken back after a failed launch, or endThread would wait forever for a thread that
        // never ran.
        m_alive = false;
        m_running.store(false, std::memory_order_release);
    }
    m_stopCond.notify_all();
    return false;
}

void IDataCaptureBase::start() {
    if (requestStart()) launchThread();
}

// Only asks for the end and returns at once; a sample in progress is finished first. endThread
// waits for the end, and threadEnded tells whether it has come.
void IDataCaptureBase::stop() {
    {
        platform::LockGuard lock(m_stopMutex);
        m_running.store(false, std::memory_order_release);
    }
    m_stopCond.notify_all();
    monitorlog::write(logging::Level::info, "stopThread!!!");
}

// The report is copied as the thread ends, so one set later is not called for that run. It is
// called on the capture thread, without the lock.
void IDataCaptureBase::setEndReport(std::function<void()> report) {
    platform::LockGuard lock(m_stopMutex);
    m_endReport = std::move(report);
}

bool IDataCaptureBase::threadEnded() const {
    platform::LockGuard lock(m_stopMutex);
    return !m_alive;
}

// One wait to a deadline: a stop wakes it at once (the flag is cleared under
// the same lock before the notify), and an idle service wakes once a cycle
// instead of five times a second.
bool IDataCaptureBase::waitSteps(int steps) {
    platform::UniqueLock lock(m_stopMutex);
    // A negative count is taken as 0. The 50 steps of a full cycle give a deadline 10000 ms away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMs) * std::max(steps, 0);
    m_stopCond.wait_until(lock, deadline, [this] { return !m_running.load(std::memory_order_acquire); });
    // False means that a stop was asked for.
    return m_running.load(std::memory_order_acquire);
}

void IDataCaptureBase::threadBody() {
    setThreadName(m_name);
    onThreadStart();
    std::function<void()> report;
    for (;;) {
        {
            // Whether to go on is decided under the flag's lock, so that a
            // start either finds this thread going on or finds it gone.
            platform::LockGuard lock(m_stopMutex);
            if (!m_running.load(std::memory_order_acquire)) {
                // Copied while the lock still keeps the object alive, for use after the loop.
                report = m_endReport;
                m_alive = false;
                // Under the lock: a destructor waiting for this may free the
                // condition as soon as the lock is let go.
                m_stopCond.notify_all();
                break;
            }
        }
        // A sample that cannot be made (memory short) is skipped; the next
        // comes a step later.
        const workboundary::EOutcome outcome = workboundary::run(m_name.c_str(), [this] { captureOnce(); });
        // A failed sample may not have reached the wait in captureOnce; without this pause of 200
        // ms a lasting failure would spin the loop.
        if (outcome != workboundary::EOutcome::Done) waitSteps(1);
    }
    // The object may be gone from here on: only the copied report is used.
    if (report) report();
}

DeviceDataCaptureThread::DeviceDataCaptureThread(MonitorDataCaptureManager* owner)
    : IDataCaptureBase(owner, "deviceCaptureThread") {}

// The thread uses the CPU counters: it ends before they go.
DeviceDataCaptureThread::~DeviceDataCaptureThread() { endThread(); }

// Samples first, so readings are there right after a start, and a stop cuts the following wait
// short.
void DeviceDataCaptureThread::captureOnce() {
    takeSample();
    waitSteps(kStepsPerCycle);
}

void DeviceDataCaptureThread::takeSample() {
    SDeviceCaptureInfo info;
    info.temperature = GetRkChipTemperature();
    info.memoryTotal = 0;
    info.memoryAvailable = 0;
    info.memoryUsage = GetMemoryUsage(&info.memoryTotal, &info.memoryAvailable);
    info.cpuUsage = GetCpuUsage();
    for (const char* path : {"/", "/data"}) {
        int32_t capacity = 0;
        const double usage = GetSingleDiskInfo(path, &capacity);
        info.diskUsage[path] = usage;
        info.diskCapacity[path] = capacity;
    }
    MonitorManager* monitor = m_owner != nullptr ? m_owner->owner() : nullptr;
    // Without a monitor the sample is dropped, though GetCpuUsage has already moved its counters
    // on.
    if (monitor == nullptr) return;
    if (MonitorDataHandingManager* handing = monitor->getDataHandingManager()) handing->onDeviceInfo(info);
}

int DeviceDataCaptureThread::GetRkChipTemperature() {
    const platform::KernelText thermal = platform::readKernelFile(kThermalZoneFile, 10);
    if (thermal.status == platform::EKernelRead::openFailed) {
        monitorlog::write(logging::Level::warn, "GetRkChipTemperature open file fail");
        return 0;
    }
    long value = 0;
    if (thermal.status != platform::EKernelRead::ok) {
        monitorlog::write(logging::Level::warn, "GetRkChipTemperature read file fail");
    } else {
        value = std::strtol(thermal.text.c_str(), nullptr, 10);
    }
    // The kernel gives thousandths of a degree Celsius, so the result is in hundredths: 45678
    // becomes 4567. A failed read gives 0.
    return static_cast<int>(value / 10);
}

// Returns the used share in percent and fills the totals in kB. With 2000000 kB in all and 500000
// available it gives 100 - 25 = 75.
float DeviceDataCaptureThread::GetMemoryUsage(int32_t* total, int32_t* available) {
    const platform::KernelText meminfo = platform::readKernelFile("/proc/meminfo", 4096);
    std::istringstream in(meminfo.text);
    if (meminfo.status != platform::EKernelRead::ok) {
        monitorlog::write(logging::Level::error, "GetMemoryUsage failed");
        return 0;
    }
    int64_t memTotal = 0;
    int64_t memAvailable = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("MemTotal:") != std::string::npos) {
            memTotal = devCaptureMeminfoNumber(line);
            continue;
        }
        if (line.find("MemAvailable:") != std::string::npos) {
            memAvailable = devCaptureMeminfoNumber(line);
            // Ending here relies on the kernel listing MemTotal before MemAvailable.
            break;
        }
    }
    // Keeps the division below from a zero total. The outputs are left untouched, which is why
    // takeSample zeroes them first.
    if (memTotal < 1) return 0;
    if (total != nullptr) *total = static_cast<int32_t>(memTotal);
    if (available != nullptr) *available = static_cast<int32_t>(memAvailable);
    return 100.0f - (static_cast<float>(memAvailable) * 100.0f) / static_cast<float>(memTotal);
}

// The counters in /proc/stat only grow, so the usage is worked out over the time since the
// previous successful call. A failed read leaves the stored values alone, and the next result
// covers the longer span.
float DeviceDataCaptureThread::GetCpuUsage() {
    const platform::KernelText stat = platform::readKernelFile("/proc/stat", 4096);
    if (stat.status != platform::EKernelRead::ok) return 0;
    std::istringstream in(stat.text);
    std::string line;
    if (!std::getline(in, line)) return 0;
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    // The first line sums all cores; the lines of single cores start with cpu0, cpu1 and so on.
    if (word != "cpu") return 0;
    int64_t counters[7] = {};
    for (int64_t& counter : counters) fields >> counter;
    int64_t total = 0;
    for (int64_t counter : counters) total += counter;
    // Time spent waiting for I/O counts as idle, along with the idle counter itself.
    const int64_t idle = counters[3] + counters[4];
    const int64_t diff = total - m_prevTotal;
    float usage = 0;
    // Busy time is the growth of the total less the growth of idle. From total 1000 and idle 800
    // to 1200 and 900, diff is 200 and (200 - 900 + 800) * 100 / 200 gives 50. Without growth the
    // result stays 0 and nothing is divided by zero.
    if (diff >= 1) usage = static_cast<float>(static_cast<double>(diff - idle + m_prevIdle) * 100.0 / static_cast<double>(diff));
    m_prevIdle = idle;
    m_prevTotal = total;
    return usage;
}

double DeviceDataCaptureThread::GetSingleDiskInfo(const std::string& path, int32_t* capacity) {
    if (capacity != nullptr) *capacity = 0;
    platform::FileSystemStats stats;
    if (!platform::statFileSystem(path, stats)) {
        monitorlog::write(logging::Level::error, "GetSingleDiskInfo get info failed");
        return 0;
    }
    // Multiplied as doubles, so a large disk's byte count cannot overflow an integer.
    return diskShareOf(static_cast<double>(stats.blocks) * static_cast<double>(stats.fragmentSize),
                       static_cast<double>(stats.blocksFree) * static_cast<double>(stats.fragmentSize), capacity);
}

// Gives the used percentage and the capacity in MiB: 1000 MiB in all with 250 MiB free gives 75
// and a capacity of 1000.
double DeviceDataCaptureThread::diskShareOf(double totalBytes, double freeBytes, int32_t* capacity) {
    if (capacity != nullptr) *capacity = 0;
    // Written as a negated comparison so that a NaN is refused too. A total not above the free
    // space gives 0 and leaves the capacity at 0.
    if (!(totalBytes > freeBytes) || totalBytes <= 0) return 0;
    if (capacity != nullptr) *capacity = static_cast<int32_t>(totalBytes / (1024.0 * 1024.0));
    return (totalBytes - freeBytes) / totalBytes * 100.0;
}
