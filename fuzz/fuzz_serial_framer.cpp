// Feeds arbitrary bytes, in arbitrary read sizes and at arbitrary times,
// through the serial-line framing of each of the three lines, and through
// the pure framer directly.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/Log.h"

#include "core/links/SerialPortManager.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(serial_framer) {
    static const bool quiet = [] {
        logging::setLevel(logging::Level::off);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    const int line = data[0] % 3;
    const size_t chunk = 1 + data[1] * 37;
    data += 2;
    size -= 2;

    const SSerialCutResult direct = cutSerialFrames(line, data, size, [](const uint8_t* frame, size_t length) {
        if (length < 5 || length > CSerialPortManager::kMaxFrame) __builtin_trap();
        volatile uint8_t last = frame[length - 1];
        (void)last;
    });
    if (direct.consumed > size) __builtin_trap();

    CSerialPortManager manager;
    const auto check = [](const FrameWrapperPtr& frame) {
        if (!frame || frame->bufferSize < 5 || frame->bufferSize > 16384) __builtin_trap();
        volatile uint8_t last = frame->data[frame->bufferSize - 1];
        (void)last;
    };
    manager.setFrameSinks(check, check);
    auto now = CSerialPortManager::Clock::time_point{};
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        // Some reads come after the partial-frame limit.
        now += std::chrono::milliseconds(data[at] % 2 ? 60 : 5);
        manager.receive(line, data + at, n, now);
        if (manager.bytesHeld(line) > CSerialPortManager::kRxBufferSize) __builtin_trap();
    }
    return 0;
}
