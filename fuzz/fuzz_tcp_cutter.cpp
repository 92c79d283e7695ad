// Feeds arbitrary bytes, in arbitrary read sizes, through the host TCP
// stream cutter as a client buffer would receive them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/links/TcpFraming.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(tcp_cutter) {
    if (size == 0) return 0;
    // The first byte chooses the read size, as the socket would split.
    const size_t chunk = 1 + data[0] * 67;
    data++;
    size--;
    std::vector<uint8_t> buffer(kTcpReceiveBuffer);
    size_t held = 0;
    size_t at = 0;
    while (at < size) {
        const size_t room = buffer.size() - held;
        const size_t n = std::min({chunk, room, size - at});
        if (n == 0) {
            held = 0;  // a full buffer that cuts nothing is emptied
            continue;
        }
        std::memcpy(buffer.data() + held, data + at, n);
        at += n;
        held = cutTcpStream(buffer.data(), held + n, [](ETcpCutKind kind, const uint8_t* frame, size_t length) {
            if (kind == ETcpCutKind::Frame && (length < kTcpMinFrame || length > kTcpMaxFrame)) __builtin_trap();
            volatile uint8_t sink = frame[length - 1];
            (void)sink;
        });
        if (held > buffer.size()) __builtin_trap();
    }
    return 0;
}
