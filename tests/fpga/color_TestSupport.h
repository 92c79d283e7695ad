#pragma once
// Helpers of the colour, brightness and screen-status frame tests: golden
// frames written as hex, the FPGA frame inside a LAN wrapper, and groups
// with the settings the builders read.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "model/output_group/OutputGroup.h"

namespace colortest {

using Bytes = std::vector<uint8_t>;

// "01 f0 00" -> bytes; spaces are ignored.
inline Bytes hexBytes(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string hexOf(const Bytes& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

// The FPGA frame of a LAN wrapper: after the 32-byte raw header, the length
// its header's data-length field gives.
inline Bytes fpgaFrame(const FrameWrapperPtr& w) {
    if (!w || w->bufferSize < 32 + 16) return {};
    const uint8_t* f = w->data + 32;
    const size_t length = 16 + (f[14] | f[15] << 8);
    if (32 + length > static_cast<size_t>(w->bufferSize)) return {};
    return Bytes(f, f + length);
}

inline std::vector<Bytes> fpgaFrames(const std::list<FrameWrapperPtr>& list) {
    std::vector<Bytes> out;
    for (const auto& w : list) out.push_back(fpgaFrame(w));
    return out;
}

// The main-board header of a frame with the given group flag, group and
// data length.
inline std::string header(int groupFlag, int group, int dataLength) {
    char text[64];
    std::snprintf(text, sizeof(text), "01 f000 00 %02x %02x f0 00 000000000000 %02x%02x", groupFlag, group,
                  dataLength & 0xFF, dataLength >> 8);
    return text;
}

// A group without layers (so no input video is looked up), full brightness,
// gains 10000, 6500 K and no better gray.
inline void plainGroup(COutputGroup& g) {
    g.layers().clearOGLayers();
    g.colour().setBright(10000);
    g.colour().setColorTemperature(6500);
    g.colour().setRedGain(10000);
    g.colour().setGreenGain(10000);
    g.colour().setBlueGain(10000);
    g.colour().setBetterGray(0);
}

inline SOGLayerInfo videoLayer(uint16_t slot, uint8_t boardType, uint8_t videoIdx) {
    SOGLayerInfo l;
    l.layerId = 4567;
    l.sourceType = EOGLayerSourceType_Video;
    l.flag = kLayerFlagSourcePresent;
    l.boardSlot = slot;
    l.boardType = boardType;
    l.videoIdx = videoIdx;
    return l;
}

}  // namespace colortest
