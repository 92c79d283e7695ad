/*
 * Owns the byte buffer of one frame and formats the wrapper for the log. The buffer is allocated
 * in setData, replaced as a whole by a later call and freed by the destructor; pointer and size
 * change together, so a null pointer goes with size 0.
 */
#include "core/frames/FrameWrapper.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "util/Uuid.h"

_stFrameWrapper::_stFrameWrapper(bool withInfo) {
    if (withInfo) info = uuidToString(generateUuid(), "-", 1);
}

_stFrameWrapper::~_stFrameWrapper() {
    bufferSize = 0;
    delete[] data;
    data = nullptr;
}

void _stFrameWrapper::setData(const uint8_t* bytes, int64_t size) {
    // The old buffer goes first, so the source must not lie inside it. A size of zero or less
    // leaves the wrapper empty.
    delete[] data;
    data = nullptr;
    bufferSize = 0;
    if (size <= 0) return;
    data = new uint8_t[static_cast<size_t>(size)];
    // A null source gives a zero-filled buffer of the asked size, to be written in place.
    if (bytes != nullptr) std::memcpy(data, bytes, static_cast<size_t>(size));
    else std::memset(data, 0, static_cast<size_t>(size));
    bufferSize = size;
}

std::string frameWrapperToString(const _stFrameWrapper& w) {
    char buf[1024];
    // Cuts the text at 1023 characters if the info is very long; the debug text is appended
    // afterwards as a string and is never cut.
    std::snprintf(buf, sizeof(buf),
                  "info : %s bufferSize %" PRId64 " channelType %s controlType %s tm %" PRId64 " time %" PRId64
                  "  interval %ld boardType %s slot %ld chipIdx %ld",
                  w.info.c_str(), w.bufferSize, frameChannelTypeToString(w.channelType).c_str(),
                  frameControlTypeToString(w.controlType).c_str(), w.tm, w.time, static_cast<long>(w.interval),
                  boardTypeToString(w.boardType).c_str(), static_cast<long>(w.slot), static_cast<long>(w.chipIdx));
    std::string out(buf);
    out += " debug: ";
    out += w.debug;
    return out;
}
