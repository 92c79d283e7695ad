#include "monitor/HttpRequestHead.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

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

bool namesHeader(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           ::strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// A header line's value without the blanks around it and the line end.
std::string_view headerValue(std::string_view line) {
    std::string_view value = line.substr(line.find(':') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())) != 0) value.remove_suffix(1);
    return value;
}

// A decimal count no larger than limit + 1 (anything larger counts as that).
bool readCount(std::string_view text, size_t limit, size_t& count) {
    if (text.empty()) return false;
    count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        count = std::min(limit + 1, count * 10 + static_cast<size_t>(c - '0'));
    }
    return true;
}

}  // namespace

SBodyFrame bodyFrame(std::string_view head) {
    SBodyFrame frame;
    const size_t requestLineEnd = head.find('\n');
    if (requestLineEnd == std::string_view::npos) return frame;
    bool lengthSeen = false;
    bool encodingSeen = false;
    for (size_t at = requestLineEnd + 1; at < head.size();) {
        size_t next = head.find('\n', at);
        next = next == std::string_view::npos ? head.size() : next + 1;
        const std::string_view line = head.substr(at, next - at);
        at = next;
        if (!encodingSeen && namesHeader(line, "Transfer-Encoding")) {
            encodingSeen = true;
            const std::string_view value = headerValue(line);
            if (value.size() == 7 && ::strncasecmp(value.data(), "chunked", 7) == 0) {
                frame.kind = SBodyFrame::EKind::Chunked;
                return frame;
            }
        } else if (!lengthSeen && namesHeader(line, "Content-Length")) {
            lengthSeen = true;
            frame.kind = SBodyFrame::EKind::Length;
            frame.badLength = !readCount(headerValue(line), SIZE_MAX / 16, frame.length);
        }
    }
    if (lengthSeen) return frame;
    const std::string_view method = head.substr(0, head.find(' '));
    if (method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI") {
        frame.kind = SBodyFrame::EKind::Unframed;
    }
    return frame;
}

namespace {

// The end of the chunked body starting at `at`, npos while not all of it
// has come, or `at` itself for a body the library refuses as it stands.
size_t chunkedEnd(std::string_view bytes, size_t at, size_t maxBody) {
    constexpr size_t kLongestSizeLine = 1024;
    const size_t refused = at;
    size_t total = 0;
    for (;;) {
        const size_t lineEnd = bytes.find("\r\n", at);
        if (lineEnd == std::string_view::npos) {
            return bytes.size() - at > kLongestSizeLine ? refused : std::string_view::npos;
        }
        size_t size = 0;
        size_t digits = 0;
        for (size_t i = at; i < lineEnd && std::isxdigit(static_cast<unsigned char>(bytes[i])) != 0; ++i, ++digits) {
            const char c = bytes[i];
            const size_t value = c <= '9' ? static_cast<size_t>(c - '0') : static_cast<size_t>((c | 0x20) - 'a' + 10);
            size = std::min(maxBody + 1, size * 16 + value);
        }
        if (digits == 0 || size > maxBody - total) return refused;
        at = lineEnd + 2;
        if (size == 0) {
            // Trailer lines, then the empty line that ends the body.
            for (;;) {
                const size_t trailerEnd = bytes.find("\r\n", at);
                if (trailerEnd == std::string_view::npos) return std::string_view::npos;
                if (trailerEnd == at) return at + 2;
                at = trailerEnd + 2;
            }
        }
        total += size;
        if (bytes.size() < at + size + 2) return std::string_view::npos;
        at += size + 2;
    }
}

}  // namespace

size_t requestEnd(std::string_view bytes, size_t headLength, size_t maxBody) {
    const SBodyFrame frame = bodyFrame(bytes.substr(0, headLength));
    switch (frame.kind) {
        case SBodyFrame::EKind::Length:
            if (frame.badLength || frame.length > maxBody) return headLength;
            return bytes.size() - headLength >= frame.length ? headLength + frame.length : std::string_view::npos;
        case SBodyFrame::EKind::Chunked:
            return chunkedEnd(bytes, headLength, maxBody);
        default:
            return headLength;
    }
}

size_t declareNoBody(std::string& bytes, size_t headLength) {
    // The head ends with LF CR LF: the line goes before its last CR LF.
    constexpr std::string_view kLine = "Content-Length: 0\r\n";
    bytes.insert(headLength - 2, kLine);
    return headLength + kLine.size();
}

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
