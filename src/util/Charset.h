#pragma once
// GB2312 <-> UTF-8 text conversion over iconv. Thread-safe (each call opens
// its own converter).

#include <cstddef>
#include <string>

// Converts inLen bytes from one code to another into out (outSize bytes, then
// a terminating zero at out[outSize], so out holds outSize + 1 bytes).
// 0 on success, -1 when there is no converter between the codes or the text
// does not convert whole (invalid or incomplete sequence, output too small).
// Throws std::bad_alloc when the converter cannot be opened for want of
// memory, as the text functions below may throw it making their strings.
int convertCharset(const char* fromCode, const char* toCode, const char* in, size_t inLen, char* out,
                   size_t outSize);

// The converted text up to its first zero byte; empty when it does not convert.
std::string gb2312ToUtf8(const std::string& text);
std::string utf8ToGb2312(const char* text);
std::string utf8StringToGb2312(const std::string& text);

// GBK to UTF-8 for host texts that are drawn or shown. A text that stops
// converting keeps what converted before the fault (possibly nothing).
std::string gbkToUtf8(const std::string& text);
