#include "monitor/HttpRequestHead.h"

#include <strings.h>

namespace httphead {

size_t headEnd(std::string_view bytes, size_t from) {
    const size_t at = bytes.find("\n\r\n", from >= 2 ? from - 2 : 0);
    return at == std::string_view::npos ? std::string_view::npos : at + 3;
}

namespace {

// A header line naming Range, in any case; the library takes a header's
// name as the bytes before its colon.
bool namesRange(std::string_view line) {
    constexpr std::string_view kName = "range:";
    return line.size() >= kName.size() && ::strncasecmp(line.data(), kName.data(), kName.size()) == 0;
}

}  // namespace

void dropRangeHeaders(std::string& bytes) {
    const size_t end = headEnd(bytes);
    const size_t requestLineEnd = bytes.find('\n');
    if (end == std::string::npos || requestLineEnd >= end) return;
    std::string head;
    bool dropped = false;
    for (size_t at = requestLineEnd + 1; at < end;) {
        // Every line of a whole head ends with LF.
        const size_t next = bytes.find('\n', at) + 1;
        const std::string_view line(bytes.data() + at, next - at);
        if (namesRange(line)) {
            if (!dropped) head.assign(bytes, 0, at);
            dropped = true;
        } else if (dropped) {
            head.append(line);
        }
        at = next;
    }
    if (dropped) bytes.replace(0, end, head);
}

}  // namespace httphead
