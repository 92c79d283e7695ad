/*
 * Holds the settings and the detected signal of one video input and keeps its crop rectangles in
 * step with the frame size. Each crop is stored both in pixels and as fractions of the frame; when
 * signalInfo sees a new size or connection, the pixels are recomputed from the fractions. The EDID
 * size stands in while there is no usable signal. Most setters compare first and return 1 for a
 * change and 0 for none, so callers can skip needless work. Two crops exist side by side: the one
 * that was set, and an automatic one that follows it or is updated separately.
 */
#include "model/board/VideoSource.h"

#include <cmath>
#include <cstring>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

namespace {

bool bigFrame(uint8_t videoType) { return videoType == 0x20 || videoType == 0x21 || videoType == 0x25; }

// Written as a negated comparison so that NaN, like zero and negative values, gives 0. Fractions
// are cut off, not rounded.
uint16_t toU16Clamped(float v) {
    if (!(v > 0.0f)) return 0;
    return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

// Compares pixels only; the enable flag and the fractions play no part.
bool sameRect(const SVideoClip& c, const SVideoClipBlock& b) {
    return c.x == b.x && c.y == b.y && c.width == b.width && c.height == b.height;
}

}  // namespace

CVideoSource::CVideoSource(uint8_t videoType) { reset(videoType); }

// Restores the defaults for a video type. The detected signal is left alone, so a connected input
// still decides the initial crop size.
void CVideoSource::reset(uint8_t videoType) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::memset(m_name, 0, sizeof(m_name));
    m_edid = SEdidInfo{};
    m_edid.OGEDIDInfo_freq = 6000;
    m_edid.OGEDIDInfo_width = bigFrame(videoType) ? 3840 : 1920;
    m_edid.OGEDIDInfo_height = bigFrame(videoType) ? 2160 : 1080;
    // Clears bits 0, 1 and 8 to 13, then sets bit 9; the other bits keep their defaults.
    m_edid.OGEDIDInfo_flag = static_cast<uint16_t>((m_edid.OGEDIDInfo_flag & ~0x3F03u) | 0x0200u);
    m_bright = 10000;
    m_picture = SVideoPictureAdjust{};
    m_colorTemp = SVideoColorTemperature{};
    std::memset(m_furtherBytes, 0, sizeof(m_furtherBytes));
    m_lowDelay = 0;
    m_balance[0] = 8;
    m_balance[1] = 3;
    m_balance[2] = 3;
    m_grayExtend = 0;
    m_zero = 0;
    uint16_t w = 0;
    uint16_t h = 0;
    // Must come after the EDID defaults are set, because frameSize falls back on them.
    frameSize(&w, &h);
    m_clip = SVideoClip{};
    m_clip.width = w;
    m_clip.height = h;
    m_autoClip = m_clip;
    m_multiClipEnable1 = 1;
    m_multiClip1.clear();
    m_multiClipEnable2 = 1;
    m_multiClip2.clear();
    m_network = SVideoNetwork{};
    std::memset(m_hdr, 0, sizeof(m_hdr));
    m_freeze = 0;
    // The default is a two by two grid of 1920 x 1080 cells on 3840 x 2160: cell 3 lands at 1920,
    // 1080.
    if (videoType == 0x25) {
        m_mosaicSize = SVideoMosaicSize{3840, 2160, 2, 2};
        m_mosaicCells.clear();
        for (uint8_t i = 0; i < 4; ++i) {
            SVideoMosaicCell cell;
            cell.slot = 17;
            cell.boardType = 0x11;
            cell.boardIdx = 1;
            cell.videoType = 0x11;
            cell.videoIdx = i;
            cell.x = (i % 2) * 1920;
            cell.y = (i / 2) * 1080;
            cell.width = 1920;
            cell.height = 1080;
            m_mosaicCells.push_back(cell);
        }
    }
    // Cleared at the end, so a reset does not count as a crop change.
    m_clipChanged = 0;
    m_autoClipChanged = 0;
}

// Names longer than 64 bytes are cut. A shorter name is padded with zeros, so no remains of an
// older, longer name survive.
int CVideoSource::setName(std::string_view name) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The field is compared with the text padded to 64 bytes, never by
    // reading past the text.
    char padded[64] = {};
    std::memcpy(padded, name.data(), std::min<size_t>(name.size(), sizeof(padded)));
    if (std::memcmp(padded, m_name, sizeof(m_name)) == 0) return 0;
    std::memcpy(m_name, padded, sizeof(m_name));
    return 1;
}

// A name of exactly 64 bytes has no terminator, so the length must be bounded by the field.
std::string CVideoSource::getName() const { return std::string(m_name, strnlen(m_name, sizeof(m_name))); }

int CVideoSource::setEdid(const SEdidInfo& edid) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&edid, &m_edid, sizeof(m_edid)) == 0) return 0;
    m_edid = edid;
    // Without a signal the EDID size is the frame, so the automatic crop is widened to all of it,
    // unless cropping is enabled or a dimension is zero. The set crop is not touched.
    if (!m_signal.connected() && m_autoClip.enable == 0 && edid.OGEDIDInfo_width != 0 &&
        edid.OGEDIDInfo_height != 0) {
        m_autoClip.x = 0;
        m_autoClip.y = 0;
        m_autoClip.width = edid.OGEDIDInfo_width;
        m_autoClip.height = edid.OGEDIDInfo_height;
        m_autoClipChanged = 1;
    }
    return 1;
}

int CVideoSource::setBalance(uint8_t bst, uint8_t de, uint8_t cov) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_balance[0] == bst && m_balance[1] == de && m_balance[2] == cov) return 0;
    m_balance[0] = bst;
    m_balance[1] = de;
    m_balance[2] = cov;
    return 1;
}

int CVideoSource::setNetwork(const SVideoNetwork& v) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(&v, &m_network, sizeof(v)) == 0) return 0;
    m_network = v;
    return 1;
}

int CVideoSource::setHdrInfo(const uint8_t (&hdr)[35]) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (std::memcmp(hdr, m_hdr, sizeof(m_hdr)) == 0) return 0;
    std::memcpy(m_hdr, hdr, sizeof(m_hdr));
    return 1;
}

// Stores the record without comparing, so it reports no change.
void CVideoSource::setNetportInfo(const uint8_t (&record)[28]) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::memcpy(m_netportRecord, record, 28);
}

// Signals below 320 x 240 count as unusable: a connected 160 x 120 input still yields the EDID
// size.
void CVideoSource::frameSize(uint16_t* w, uint16_t* h) const {
    if (m_signal.connected() && m_signal.width >= 320 && m_signal.height >= 240) {
        *w = m_signal.width;
        *h = m_signal.height;
    } else {
        *w = m_edid.OGEDIDInfo_width;
        *h = m_edid.OGEDIDInfo_height;
    }
}

SVideoClipBlock CVideoSource::toBlock(const SVideoClip& c) {
    SVideoClipBlock b;
    b.enable = c.enable;
    b.x = c.x;
    b.y = c.y;
    b.width = c.width;
    b.height = c.height;
    b.xFraction = c.xFraction;
    b.yFraction = c.yFraction;
    b.widthFraction = c.widthFraction;
    b.heightFraction = c.heightFraction;
    return b;
}

// The fractions are the input and stay unchanged, so repeated size changes do not add up rounding
// errors. The frame must be at least 128 in each direction; signalInfo ensures this by its 320 x
// 240 limit.
void CVideoSource::calculateClip(SVideoClip& clip, uint16_t w, uint16_t h) {
    clip.x = toU16Clamped(clip.xFraction * static_cast<float>(w));
    clip.y = toU16Clamped(clip.yFraction * static_cast<float>(h));
    clip.width = toU16Clamped(clip.widthFraction * static_cast<float>(w));
    clip.height = toU16Clamped(clip.heightFraction * static_cast<float>(h));
    // Enforces the minimum, then moves the crop back inside the frame. At width 1920, fractions
    // 0.9375 and 0.0625 give x 1800 and width 120; the width becomes 128 and x becomes 1792.
    if (clip.width < 128) clip.width = 128;
    if (clip.height < 128) clip.height = 128;
    if (clip.x + clip.width > w) clip.x = static_cast<uint16_t>(w - clip.width);
    if (clip.y + clip.height > h) clip.y = static_cast<uint16_t>(h - clip.height);
    logging::info("{} x {} y:{} w {} h {}", "calculateClip", clip.x, clip.y, clip.width, clip.height);
}

int CVideoSource::setVideoClipEnable(uint8_t enable) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_clip.enable == enable) return 0;
    m_clip.enable = enable;
    m_autoClip.enable = enable;
    // Enabling restarts the automatic crop from the set one. Disabling leaves its rectangle as it
    // was and only clears the flag.
    if (enable != 0) {
        const uint8_t keep = m_autoClip.enable;
        m_autoClip = m_clip;
        m_autoClip.enable = keep;
    }
    return 1;
}

// An unchanged pixel rectangle returns 0 before the fractions are looked at. The enable flag in
// the block is not applied here.
int CVideoSource::setVideoClip(const SVideoClipBlock& b, bool fractionsGiven) {
    TAMRIK_ASSERT_LOOP_THREAD();
    uint16_t w = 0;
    uint16_t h = 0;
    frameSize(&w, &h);
    if (sameRect(m_clip, b)) return 0;
    // Fractions are relative to the current frame: x 480 in a width of 1920 is 0.25. The zero
    // checks avoid a division by zero.
    float fx = w != 0 ? static_cast<float>(b.x) / w : 0.0f;
    float fy = h != 0 ? static_cast<float>(b.y) / h : 0.0f;
    float fw = w != 0 ? static_cast<float>(b.width) / w : 0.0f;
    float fh = h != 0 ? static_cast<float>(b.height) / h : 0.0f;
    // Fractions from the caller replace the derived ones, which could only be as exact as whole
    // pixels allow.
    if (fractionsGiven) {
        fx = b.xFraction;
        fy = b.yFraction;
        fw = b.widthFraction;
        fh = b.heightFraction;
    }
    logging::info("{} xPosPrecent:{} yPosPrecent:{} wPrecent:{} hPrecent:{}", "setVideoClip", fx, fy, fw, fh);
    // Both crops take the new values, which discards any separate automatic adjustment.
    for (SVideoClip* c : {&m_clip, &m_autoClip}) {
        c->x = b.x;
        c->y = b.y;
        c->width = b.width;
        c->height = b.height;
        c->xFraction = fx;
        c->yFraction = fy;
        c->widthFraction = fw;
        c->heightFraction = fh;
    }
    return 1;
}

// Updates the automatic crop only. Unlike frameSize, it uses the size of any connected signal,
// however small.
int CVideoSource::setVibVideoClipAutoInfo(const SVideoClipBlock& b) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (sameRect(m_autoClip, b)) return 0;
    m_autoClip.x = b.x;
    m_autoClip.y = b.y;
    m_autoClip.width = b.width;
    m_autoClip.height = b.height;
    const uint16_t w = m_signal.connected() ? m_signal.width : m_edid.OGEDIDInfo_width;
    const uint16_t h = m_signal.connected() ? m_signal.height : m_edid.OGEDIDInfo_height;
    // The rectangle has already been stored, so this still reports a change, with the old
    // fractions kept.
    if (w == 0 || h == 0) return 1;
    m_autoClip.xFraction = static_cast<float>(b.x) / w;
    m_autoClip.yFraction = static_cast<float>(b.y) / h;
    m_autoClip.widthFraction = static_cast<float>(b.width) / w;
    m_autoClip.heightFraction = static_cast<float>(b.height) / h;
    logging::info("{} xPosPrecent:{} yPosPrecent:{} wPrecent:{} hPrecent:{}", "setVibVideoClipAutoInfo",
                 m_autoClip.xFraction, m_autoClip.yFraction, m_autoClip.widthFraction, m_autoClip.heightFraction);
    return 1;
}

// Cells are compared byte by byte and in sequence, so the same cells in a different order count as
// a change.
int CVideoSource::setMosaic(const SVideoMosaicSize& size, const std::vector<SVideoMosaicCell>& cells) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const bool sameSize = std::memcmp(&size, &m_mosaicSize, sizeof(size)) == 0;
    bool sameCells = cells.size() == m_mosaicCells.size();
    for (size_t i = 0; sameCells && i < cells.size(); ++i) {
        sameCells = std::memcmp(&cells[i], &m_mosaicCells[i], sizeof(SVideoMosaicCell)) == 0;
    }
    if (sameSize && sameCells) return 0;
    m_mosaicSize = size;
    m_mosaicCells = cells;
    return 1;
}

void CVideoSource::setMultiClip(uint8_t enable, const std::vector<SVideoClip>& clips) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_multiClipEnable1 = enable;
    m_multiClip1 = clips;
}

// Passing null for the list is allowed when only the enable value is wanted.
uint8_t CVideoSource::getMultiClip(std::vector<SVideoClip>* out) const {
    if (out != nullptr) *out = m_multiClip1;
    return m_multiClipEnable1;
}

SVideoMosaicSize CVideoSource::getMosaic(std::vector<SVideoMosaicCell>* cells) const {
    if (cells != nullptr) *cells = m_mosaicCells;
    return m_mosaicSize;
}

int CVideoSource::signalInfo(const SVideoSignalInfo& s) {
    TAMRIK_ASSERT_LOOP_THREAD();
    uint8_t mask = 0;
    if (s.flags != m_signal.flags) mask |= 0x01;
    if (s.kind != m_signal.kind) mask |= 0x02;
    if (s.width != m_signal.width || s.height != m_signal.height) mask |= 0x04;
    // Smaller rate jitter is ignored. The stored rate is then not replaced either, so a slow drift
    // is measured from the last accepted value and is noticed in the end.
    if (std::fabs(s.frameRate - m_signal.frameRate) > 0.01f) mask |= 0x08;
    if (s.flags2 != m_signal.flags2) mask |= 0x10;
    if (mask == 0) return 0;
    logging::info("signalInfo: change 0x{:02x} width {} height{}", mask, unsigned{s.width}, unsigned{s.height});
    m_signal = s;
    // Crops are recomputed only if the flags or the size changed, not for rate or colour alone. A
    // crop half the frame wide goes from 960 to 1920 pixels when the width goes from 1920 to 3840.
    if (s.connected() && s.width >= 320 && s.height >= 240 && (mask & 0x05) != 0) {
        calculateClip(m_clip, s.width, s.height);
        // The automatic crop follows only while cropping is enabled; otherwise it keeps its
        // rectangle.
        if (m_clip.enable != 0) calculateClip(m_autoClip, s.width, s.height);
        m_clipChanged = 1;
    }
    return 1;
}

// Tests whether the frame needs more pixels per second than the mode allows. It uses the signal
// under the same size rule as frameSize, else the EDID values, for which big stays false.
bool CVideoSource::isResourceExceeded(uint8_t mode) const {
    uint32_t w = 0;
    uint32_t h = 0;
    float rate = 0.0f;
    bool big = false;
    if (m_signal.connected() && m_signal.width >= 320 && m_signal.height >= 240) {
        w = m_signal.width;
        h = m_signal.height;
        rate = m_signal.frameRate;
        big = (m_signal.flags2 & 0x10) != 0;
    } else {
        w = m_edid.OGEDIDInfo_width;
        h = m_edid.OGEDIDInfo_height;
        rate = static_cast<float>(m_edid.OGEDIDInfo_freq);
    }
    const uint32_t pixels = w * h;
    // Rates are in hundredths, so 6000 means 60 frames per second.
    const float perSecond = static_cast<float>(static_cast<double>(rate) / 100.0);
    const double load = std::trunc(static_cast<double>(perSecond * static_cast<float>(pixels)));
    switch (mode) {
        // 1920 x 1080 at 60 is 124416000 and passes, but with the big flag its 2025 blocks of 1024
        // pixels exceed 2024. 3840 x 2160 at 60 is 497664000, which only mode 2 accepts.
        case 0: return (big && (pixels >> 10) > 2024) || load > 140000000.0;
        case 1: return (big && (pixels >> 10) > 2024) || load > 270000000.0;
        case 2: return load > 540000000.0;
        // Unknown modes have no limit.
        default: return false;
    }
}
