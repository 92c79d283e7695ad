/*
 * Runs text through iconv one call at a time, with convertCharset doing the conversion and two
 * helpers supplying zero-filled buffers of capacity + 1 bytes. The helpers differ on failure: one
 * gives back an empty string, the other what was converted before the fault. Results end at the
 * first zero byte.
 */
#include "util/Charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

int convertCharset(const char* fromCode, const char* toCode, const char* in, size_t inLen, char* out,
                   size_t outSize) {
    if (fromCode == nullptr || toCode == nullptr || out == nullptr || (in == nullptr && inLen > 0)) return -1;
    errno = 0;
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Short of memory the text is not at fault: the work's boundary says so.
        if (errno == ENOMEM) throw std::bad_alloc();
        return -1;
    }
    std::memset(out, 0, outSize);
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLen;
    char* outPtr = out;
    size_t outLeft = outSize;
    // With no input, iconv gets a null pointer, which only resets the converter, so an empty text
    // succeeds with an empty result.
    const size_t rc = iconv(cd, inLen > 0 ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // A positive rc counts characters converted irreversibly and is accepted.
    if (rc == static_cast<size_t>(-1) || inLeft != 0) return -1;
    *outPtr = '\0';
    return 0;
}

namespace {

std::string convertText(const char* fromCode, const char* toCode, const char* in, size_t inLen, size_t capacity) {
    std::vector<char> out(capacity + 1, '\0');
    if (convertCharset(fromCode, toCode, in, inLen, out.data(), capacity) != 0) return {};
    return std::string(out.data());  // up to the first zero byte
}

}  // namespace

std::string gb2312ToUtf8(const std::string& text) {
    // Each GB2312 character (1 or 2 bytes) becomes at most 3 UTF-8 bytes.
    return convertText("gb2312", "utf-8", text.data(), text.size(), text.size() * 2 + 1);
}

std::string utf8ToGb2312(const char* text) {
    if (text == nullptr) return {};
    const size_t len = std::strlen(text);
    // GB2312 never needs more bytes than UTF-8: a 3-byte character becomes 2, ASCII stays 1.
    return convertText("utf-8", "gb2312", text, len, len);
}

std::string utf8StringToGb2312(const std::string& text) {
    return convertText("utf-8", "gb2312", text.data(), text.size(), text.size() + 1);
}

namespace {

// What converted up to the first fault or zero byte.
std::string convertTextPrefix(const char* fromCode, const char* toCode, const std::string& text, size_t capacity) {
    std::vector<char> out(capacity + 1, '\0');
    // The result code is ignored on purpose: on failure the converted bytes stay in out, and the
    // zeros after them end the string.
    convertCharset(fromCode, toCode, text.data(), text.size(), out.data(), capacity);
    return std::string(out.data());
}

}  // namespace

std::string gbkToUtf8(const std::string& text) { return convertTextPrefix("gbk", "utf-8", text, 4 * text.size() + 1); }
