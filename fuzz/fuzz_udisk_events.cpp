// What the USB-disk watcher reads from the system: mount-table text (the
// USB line, its second field and octal escapes) and device-event headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "upgrade/DetectUDiskThread.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(udisk_events) {
    static const bool quiet = (fuzzsupport::dataRoot(), fuzzsupport::quietLogging(), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)CDetectUDiskThread::findUDiskMountPoint(text);

    static std::chrono::milliseconds clock{0};
    static CDetectUDiskThread* watcher = [] {
        auto* w = new CDetectUDiskThread(CDetectUDiskThread::SListener{});  // kept: used by every input
        w->setClock([] { return clock; });
        w->setSleeper([](std::chrono::milliseconds wait) { clock += wait; });
        return w;
    }();
    std::istringstream lines(text);
    std::string line;
    for (int count = 0; count < 16 && std::getline(lines, line); ++count) watcher->parseUevent(line);
    clock += std::chrono::seconds(3);
    watcher->checkMountTimer();
    return 0;
}
